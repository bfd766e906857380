#include "lzh/compressor.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "lzh/huffman.h"
#include "lzh/match_finder.h"
#include "lzh/match_pipeline.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

constexpr int kCharSymbols = 510;     // 256 literals + 254 lengths (3..256)
constexpr int kDistanceClasses = 14;  // 0, 1, 2-3, ..., 4096-8191
constexpr int kLengthCodes = 19;
constexpr int kThreshold = 3;  // shortest match sent
constexpr std::size_t kSymbolBufferSize = 16384;
constexpr std::size_t kSmallestSymbolBuffer = 4096;
constexpr std::size_t kFirstRead = kDictionarySize + kMaxMatch;  // 8448
// Match-finding workers start at this slide (see Run).
constexpr std::uint32_t kWorkersStartSlide = 2;

int SignificantBits(unsigned v) { return std::bit_width(v); }

}  // namespace

// Everything the compressor keeps between calls. Allocated once per run.
struct CompressorState {
    std::uint8_t window[kWindowSize + kWindowSlack] = {};
    MatchFinder finder{window};
    HuffmanBuilder huffman;

    std::uint8_t* symbols = nullptr;
    std::size_t symbolsSize = 0;

    std::uint16_t charFreq[2 * kCharSymbols - 1] = {};
    std::uint16_t distFreq[2 * kDistanceClasses - 1] = {};
    std::uint16_t lengthFreq[2 * kLengthCodes - 1] = {};
    std::uint8_t charLen[kCharSymbols] = {};
    std::uint16_t charCode[kCharSymbols] = {};
    std::uint8_t smallLen[kLengthCodes] = {};
    std::uint16_t smallCode[kLengthCodes] = {};

    ~CompressorState() { std::free(symbols); }
};

namespace {

// The worker plan for large inputs (tests may set their own).
MatchPipelinePlan& PipelinePlan() {
    static MatchPipelinePlan plan = DefaultMatchPipelinePlan();
    return plan;
}
MatchPipelineStats lastPipelineStats;

CompressorStateHolder& StateSlot() {
    static CompressorStateHolder state;
    return state;
}

CompressorState& State() {
    auto& slot = StateSlot();
    if (!slot) {
        slot.reset(new (std::nothrow) CompressorState());
        if (!slot) ThrowCodecError("Out of memory.");
        // The symbol buffer shrinks by a tenth while the request fails.
        std::size_t size = kSymbolBufferSize;
        for (;;) {
            slot->symbols = static_cast<std::uint8_t*>(std::malloc(size));
            if (slot->symbols) break;
            size = size / 10 * 9;
            if (size < kSmallestSymbolBuffer) {
                slot.reset();
                ThrowCodecError("Out of memory.");
            }
        }
        slot->symbolsSize = size;
    }
    return *slot;
}

// One compression run over an in-memory input.
class Compressor {
public:
    Compressor(CompressorState& s, ByteView input, std::uint8_t* out, std::size_t capacity, bool progress)
        : s_(s), finder_(s.finder), in_(input), out_(out), capacity_(capacity), progress_(progress) {}

    void Run(bool storeOnly);
    void EncodeBlock(const std::vector<CompressorToken>& tokens);
    std::vector<CompressorToken>* Trace = nullptr;
    CompressResult Result() const {
        CompressResult r;
        r.BytesWritten = written_;
        r.BytesRead = read_;
        r.Crc = crc_;
        r.Unpackable = unpackable_;
        r.Dots = dots_;
        return r;
    }

private:
    std::size_t ReadInput(std::uint8_t* to, std::size_t n);
    // Advances `count` positions (count >= 1), sliding the window when it is due.
    void AdvanceWindow(int count = 1);
    void SlideWindow();
    void QueueSymbol(unsigned c, unsigned d);
    void FlushBlock();
    void TallyLengthCodes();
    void EmitSymbolLengths();
    void EmitSmallLengths(int n, int countBits, int special);
    // Appends the low n bits of x (x < 2^n, n <= 32), most significant first.
    void EmitBits(int n, unsigned x) {
        bits_ = (bits_ << n) | x;
        pending_ += n;
        if (pending_ >= 32) WriteBytes(4);
    }
    void WriteBytes(int count);
    void WritePendingBytes() { WriteBytes(pending_ >> 3); }
    // True when the bytes completed so far would no longer all be written.
    bool OutputFull() const { return written_ + static_cast<std::uint32_t>(pending_ >> 3) > Budget(); }
    std::uint32_t Budget() const {
        return capacity_ < read_ ? static_cast<std::uint32_t>(capacity_) : read_;
    }

    CompressorState& s_;
    MatchFinder& finder_;
    // For large inputs: where the workers are started, the workers, and
    // while a chunk of their results is used, the next result.
    std::optional<MatchPipeline>* pipelineHolder_ = nullptr;
    MatchPipeline* pipeline_ = nullptr;
    const std::uint32_t* replay_ = nullptr;
    ByteView in_;
    std::size_t inPos_ = 0;
    std::uint8_t* out_;
    std::size_t capacity_;
    bool progress_;

    int remaining_ = 0;
    std::uint32_t written_ = 0, read_ = 0;
    std::uint16_t crc_ = 0;
    bool unpackable_ = false;
    std::uint32_t dots_ = 0;

    // Symbol buffer writer.
    std::size_t bufPos_ = 0;
    std::size_t flagPos_ = 0;
    unsigned flagMask_ = 0;

    // Bit writer: the last `pending_` bits of `bits_` are not written yet. A
    // completed byte is written only while the output stays shorter than the
    // input read so far; the first byte that would reach it is dropped and
    // the unpackable flag set. Bytes are written four at a time, and whenever
    // the flag matters (within and at the end of a block) the pending whole
    // bytes are accounted for, so the flag is set exactly when writing byte
    // by byte would set it.
    std::uint64_t bits_ = 0;
    int pending_ = 0;
};

std::size_t Compressor::ReadInput(std::uint8_t* to, std::size_t n) {
    std::size_t avail = in_.size() - inPos_;
    if (n > avail) n = avail;
    if (n) {
        std::memcpy(to, in_.data() + inPos_, n);
        crc_ = Crc16Update(crc_, to, n);
    }
    inPos_ += n;
    read_ += static_cast<std::uint32_t>(n);
    return n;
}

void Compressor::Run(bool storeOnly) {
    unpackable_ = storeOnly;
    if (storeOnly) return;
    finder_.ResetTrie();
    for (auto& f : s_.charFreq) f = 0;
    for (auto& f : s_.distFreq) f = 0;
    flagMask_ = 0;
    bufPos_ = 0;
    bits_ = 0;
    pending_ = 0;

    // Workers are started at the second slide: input that does not compress
    // has been given up on by then (its first block, some 14500 literals,
    // fills the symbol buffer before), so it pays nothing for them.
    std::optional<MatchPipeline> pipeline;
    pipelineHolder_ = in_.size() >= PipelinePlan().SmallestInput ? &pipeline : nullptr;
    remaining_ = static_cast<int>(ReadInput(s_.window + kDictionarySize, kFirstRead));
    finder_.MatchLength = 0;
    finder_.Pos = kDictionarySize;
    finder_.TrieInsert();
    if (finder_.MatchLength > remaining_) finder_.MatchLength = remaining_;

    while (remaining_ > 0 && !unpackable_) {
        const int lastLength = finder_.MatchLength;
        const int lastPosition = finder_.MatchPosition;
        AdvanceWindow();
        if (finder_.MatchLength > remaining_) finder_.MatchLength = remaining_;
        if (finder_.MatchLength > lastLength || lastLength < kThreshold) {
            QueueSymbol(s_.window[finder_.Pos - 1], 0);
        } else {
            QueueSymbol(static_cast<unsigned>(lastLength + (256 - kThreshold)),
                        static_cast<unsigned>(finder_.Pos - lastPosition - 2) & (kDictionarySize - 1));
            if (lastLength > 1) AdvanceWindow(lastLength - 1);
            if (finder_.MatchLength > remaining_) finder_.MatchLength = remaining_;
        }
    }
    if (!unpackable_) {
        FlushBlock();
        EmitBits(7, 0);
        WritePendingBytes();
    }
    lastPipelineStats = pipeline ? pipeline->Stats() : MatchPipelineStats();
    pipeline_ = nullptr;
    pipelineHolder_ = nullptr;
}

void Compressor::EncodeBlock(const std::vector<CompressorToken>& tokens) {
    for (auto& f : s_.charFreq) f = 0;
    for (auto& f : s_.distFreq) f = 0;
    flagMask_ = 0;
    bufPos_ = 0;
    bits_ = 0;
    pending_ = 0;
    read_ = 0xFFFFFFFFu;  // no budget
    for (const CompressorToken& t : tokens) QueueSymbol(t.Symbol, t.Distance);
    FlushBlock();
    EmitBits(7, 0);
    WritePendingBytes();
}

void Compressor::AdvanceWindow(int count) {
    MatchFinder& f = finder_;
    do {
        --remaining_;
        if (++f.Pos == 2 * kDictionarySize) SlideWindow();
        if (replay_) {
            const std::uint32_t r = *replay_++;
            f.MatchLength = static_cast<int>(r >> 16);
            f.MatchPosition = static_cast<int>(r & 0xFFFF);
        } else {
            f.TrieRemove();
            f.TrieInsert();
        }
    } while (--count > 0);
}

[[gnu::noinline]] void Compressor::SlideWindow() {
    std::memmove(s_.window, s_.window + kDictionarySize, kDictionarySize + kMaxMatch);
    remaining_ += static_cast<int>(ReadInput(s_.window + kDictionarySize + kMaxMatch, kDictionarySize));
    finder_.Pos = kDictionarySize;
    ++dots_;
    if (progress_) Say(Channel::kDiagnostic, ".");
    if (dots_ == kWorkersStartSlide && pipelineHolder_ && !unpackable_) {
        pipelineHolder_->emplace(in_, PipelinePlan());
        if ((*pipelineHolder_)->Active()) pipeline_ = &**pipelineHolder_;
    }
    if (pipeline_ && dots_ % static_cast<std::uint32_t>(pipeline_->ChunkSlides()) == 0)
        replay_ = pipeline_->EnterChunk(static_cast<int>(dots_ / static_cast<std::uint32_t>(pipeline_->ChunkSlides())),
                                        finder_, s_.window, replay_ != nullptr);
}

[[gnu::always_inline]] inline void Compressor::QueueSymbol(unsigned c, unsigned d) {
    std::uint8_t* buf = s_.symbols;
    if ((flagMask_ >>= 1) == 0) {
        flagMask_ = 0x80;
        if (bufPos_ >= s_.symbolsSize - 24) {
            FlushBlock();
            if (unpackable_) return;
            bufPos_ = 0;
        }
        flagPos_ = bufPos_++;
        buf[flagPos_] = 0;
    }
    buf[bufPos_++] = static_cast<std::uint8_t>(c);
    ++s_.charFreq[c];
    if (Trace) Trace->push_back({static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(d)});
    if (c >= 256) {
        buf[flagPos_] = static_cast<std::uint8_t>(buf[flagPos_] | flagMask_);
        buf[bufPos_++] = static_cast<std::uint8_t>(d >> 8);
        buf[bufPos_++] = static_cast<std::uint8_t>(d);
        ++s_.distFreq[SignificantBits(d)];
    }
}

[[gnu::noinline]] void Compressor::FlushBlock() {
    int root = s_.huffman.BuildHuffmanCode(kCharSymbols, s_.charFreq, s_.charLen, s_.charCode);
    const unsigned size = s_.charFreq[root];
    EmitBits(16, size);
    if (root >= kCharSymbols) {
        TallyLengthCodes();
        root = s_.huffman.BuildHuffmanCode(kLengthCodes, s_.lengthFreq, s_.smallLen, s_.smallCode);
        if (root >= kLengthCodes) {
            EmitSmallLengths(kLengthCodes, 5, 3);
        } else {
            EmitBits(5, 0);
            EmitBits(5, static_cast<unsigned>(root));
        }
        EmitSymbolLengths();
    } else {
        EmitBits(5, 0);
        EmitBits(5, 0);
        EmitBits(9, 0);
        EmitBits(9, static_cast<unsigned>(root));
    }
    root = s_.huffman.BuildHuffmanCode(kDistanceClasses, s_.distFreq, s_.smallLen, s_.smallCode);
    if (root >= kDistanceClasses) {
        EmitSmallLengths(kDistanceClasses, 4, -1);
    } else {
        EmitBits(4, 0);
        EmitBits(4, static_cast<unsigned>(root));
    }

    // Each symbol's bits with one table entry: the length above the code.
    std::uint32_t charCodes[kCharSymbols];
    for (int c = 0; c < kCharSymbols; ++c) charCodes[c] = (static_cast<std::uint32_t>(s_.charLen[c]) << 16) | s_.charCode[c];
    std::uint32_t distCodes[kDistanceClasses];
    for (int k = 0; k < kDistanceClasses; ++k) distCodes[k] = (static_cast<std::uint32_t>(s_.smallLen[k]) << 16) | s_.smallCode[k];

    // The bit writer's state is kept in locals here (the loop runs once per
    // symbol); the same rules as EmitBits and WriteBytes.
    std::uint64_t bits = bits_;
    int pending = pending_;
    std::uint32_t written = written_;
    bool dropped = unpackable_;
    const std::uint32_t budget = Budget();
    std::uint8_t* const out = out_;
    const auto put = [&](int n, std::uint32_t x) {
        bits = (bits << n) | x;
        pending += n;
        if (pending < 32) return;
        if (written + 4 <= budget) {
            const std::uint32_t word = static_cast<std::uint32_t>(bits >> (pending - 32));
            const std::uint8_t w[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                       static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
            std::memcpy(out + written, w, 4);
            written += 4;
            pending -= 32;
            return;
        }
        for (int k = 0; k < 4; ++k) {
            pending -= 8;
            if (written < budget) out[written++] = static_cast<std::uint8_t>(bits >> pending);
            else dropped = true;
        }
    };

    const std::uint8_t* buf = s_.symbols;
    std::size_t p = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < size; ++i) {
        if (i % 8 == 0) flags = buf[p++];
        else flags <<= 1;
        if (flags & 0x80) {
            const std::uint32_t e = charCodes[buf[p] + 256u];
            put(static_cast<int>(e >> 16), e & 0xFFFF);
            const unsigned d = (static_cast<unsigned>(buf[p + 1]) << 8) | buf[p + 2];
            p += 3;
            // The class code and the bits below the top one, in one go.
            const int k = SignificantBits(d);
            const std::uint32_t dc = distCodes[k];
            const int extra = k > 1 ? k - 1 : 0;
            put(static_cast<int>(dc >> 16) + extra, ((dc & 0xFFFF) << extra) | (d & ((1u << extra) - 1)));
        } else {
            const std::uint32_t e = charCodes[buf[p++]];
            put(static_cast<int>(e >> 16), e & 0xFFFF);
        }
        // Stop as soon as a completed byte would not be written.
        if (dropped || written + static_cast<std::uint32_t>(pending >> 3) > budget) break;
    }
    bits_ = bits;
    pending_ = pending;
    written_ = written;
    unpackable_ = dropped;
    WritePendingBytes();
    for (auto& f : s_.charFreq) f = 0;
    for (auto& f : s_.distFreq) f = 0;
}

// The number of trailing nonzero character/length lengths to send.
static int SentLengths(const std::uint8_t* len) {
    int n = kCharSymbols;
    while (n > 0 && len[n - 1] == 0) --n;
    return n;
}

void Compressor::TallyLengthCodes() {
    for (auto& f : s_.lengthFreq) f = 0;
    const int n = SentLengths(s_.charLen);
    int i = 0;
    while (i < n) {
        const int k = s_.charLen[i++];
        if (k != 0) {
            ++s_.lengthFreq[k + 2];
            continue;
        }
        int run = 1;
        while (i < n && s_.charLen[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            s_.lengthFreq[0] = static_cast<std::uint16_t>(s_.lengthFreq[0] + run);
        } else if (run <= 18) {
            ++s_.lengthFreq[1];
        } else if (run == 19) {
            ++s_.lengthFreq[0];
            ++s_.lengthFreq[1];
        } else {
            ++s_.lengthFreq[2];
        }
    }
}

void Compressor::EmitSymbolLengths() {
    const int n = SentLengths(s_.charLen);
    EmitBits(9, static_cast<unsigned>(n));
    const std::uint8_t* tl = s_.smallLen;
    const std::uint16_t* tc = s_.smallCode;
    int i = 0;
    while (i < n) {
        const int k = s_.charLen[i++];
        if (k != 0) {
            EmitBits(tl[k + 2], tc[k + 2]);
            continue;
        }
        int run = 1;
        while (i < n && s_.charLen[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (int z = 0; z < run; ++z) EmitBits(tl[0], tc[0]);
        } else if (run <= 18) {
            EmitBits(tl[1], tc[1]);
            EmitBits(4, static_cast<unsigned>(run - 3));
        } else if (run == 19) {
            EmitBits(tl[0], tc[0]);
            EmitBits(tl[1], tc[1]);
            EmitBits(4, 15);
        } else {
            EmitBits(tl[2], tc[2]);
            EmitBits(9, static_cast<unsigned>(run - 20));
        }
    }
}

void Compressor::EmitSmallLengths(int n, int countBits, int special) {
    const std::uint8_t* len = s_.smallLen;
    while (n > 0 && len[n - 1] == 0) --n;
    EmitBits(countBits, static_cast<unsigned>(n));
    int i = 0;
    while (i < n) {
        const int k = len[i++];
        if (k <= 6) EmitBits(3, static_cast<unsigned>(k));
        else EmitBits(k - 3, (1u << (k - 3)) - 2);
        if (i == special) {
            while (i < 6 && len[i] == 0) ++i;
            EmitBits(2, static_cast<unsigned>(i - 3) & 3);
        }
    }
}

// Writes the oldest `count` whole pending bytes. A byte is written only while
// the output stays shorter than the input read so far; otherwise compression
// does not pay.
void Compressor::WriteBytes(int count) {
    const std::uint32_t budget = Budget();
    if (written_ + static_cast<std::uint32_t>(count) <= budget && count == 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(bits_ >> (pending_ - 32));
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        std::memcpy(out_ + written_, b, 4);
        written_ += 4;
        pending_ -= 32;
        return;
    }
    for (; count > 0; --count) {
        pending_ -= 8;
        if (written_ < budget) {
            out_[written_++] = static_cast<std::uint8_t>(bits_ >> pending_);
        } else {
            unpackable_ = true;
        }
    }
}

}  // namespace

CompressResult CompressStream(ByteView input, std::uint8_t* out, std::size_t outCapacity, bool progress,
                              bool storeOnly, std::vector<CompressorToken>* trace) {
    CompressorState& s = State();
    Compressor c(s, input, out, outCapacity, progress);
    c.Trace = trace;
    c.Run(storeOnly);
    return c.Result();
}

Bytes EncodeBlockForTesting(const std::vector<CompressorToken>& tokens) {
    CompressorState& s = State();
    Bytes out(tokens.size() * 4 + 4096);
    Compressor c(s, ByteView(), out.data(), out.size(), false);
    c.EncodeBlock(tokens);
    out.resize(c.Result().BytesWritten);
    return out;
}

void ReleaseCompressorState() { StateSlot().reset(); }

void CompressorStateDeleter::operator()(CompressorState* state) const { delete state; }

ScopedCompressorState::ScopedCompressorState(CompressorStateHolder& holder) : holder_(holder) {
    std::swap(StateSlot(), holder_);
}
ScopedCompressorState::~ScopedCompressorState() { std::swap(StateSlot(), holder_); }

void SetMatchPipelinePlan(const MatchPipelinePlan& plan) { PipelinePlan() = plan; }

MatchPipelineStats LastMatchPipelineStats() { return lastPipelineStats; }

const std::uint8_t* CompressorWindow() { return State().window; }

}  // namespace modfuse
