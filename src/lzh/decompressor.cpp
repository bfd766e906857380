#include "lzh/decompressor.h"

#include <cstring>
#include <memory>
#include <new>

#include "lzh/codec_error.h"
#include "platform/messages.h"

#if defined(__GNUC__)
#define MODFUSE_INLINE __attribute__((always_inline))
#else
#define MODFUSE_INLINE
#endif

namespace modfuse {
namespace {

constexpr int kDictionary = 8192;
constexpr int kCharSymbols = 510;
constexpr int kLengthCodes = 19;
constexpr int kDistanceClasses = 14;
constexpr int kTreeNodes = 2 * kCharSymbols - 1;  // 1019
constexpr int kCharTableBits = 12;
constexpr int kSmallTableBits = 8;
// Output is produced in chunks behind an 8192-byte history; a match may run
// up to 255 bytes past the chunk's end, and copies write up to 8 bytes ahead.
constexpr std::size_t kChunk = 128 * 1024;
constexpr std::size_t kBufferSize = kDictionary + kChunk + 256 + 16;

[[noreturn]] void BadTable() { ThrowCodecError("Bad table"); }

// Past the member data the decoder reads zero bits. The window looks up to 8
// bytes ahead, and a stream that an encoder wrote never needs more than that:
// a decoder that has taken 16 more zero bytes is following a damaged or
// truncated stream, whose "output" would be made of nothing but the fill (up
// to 4 GB of it). It stops there, as a stored member that ends early does.
constexpr std::uint32_t kMaxZeroFill = 8 + 16;
[[noreturn]] void StreamEnded() { ThrowCodecError("Can't read"); }

class Decoder {
public:
    // Primes the bit window over the member data and clears the block and
    // history state.
    void StartDecoding(ByteView data) {
        p_ = data.data();
        end_ = data.data() + data.size();
        bits_ = 0;
        count_ = 0;
        zeroFill_ = 0;
        Refill();
        blockLeft_ = 0;
        std::memset(buf_, 0, kDictionary);  // bytes before the member read as zeros
        r_ = kDictionary;
    }

    // Expands `total` bytes, handing them to the sink in chunks.
    void Expand(std::uint64_t total, const ChunkSink& sink, std::uint16_t& crc) {
        while (total > 0) {
            const std::size_t n = total < kChunk ? static_cast<std::size_t>(total) : kChunk;
            DecodeChunk(kDictionary + n);
            crc = Crc16Update(crc, buf_ + kDictionary, n);
            sink(buf_ + kDictionary, n);
            total -= n;
            if (total == 0) break;
            // Keep the last 8192 bytes as history, and whatever a match wrote
            // past the chunk's end.
            const std::size_t limit = kDictionary + n;
            const std::size_t keep = r_ - limit + kDictionary;
            std::memmove(buf_, buf_ + limit - kDictionary, keep);
            r_ = keep;
        }
    }

private:
    // Keeps at least 57 valid bits in the window; past the data's end zero
    // bytes come in.
    void Refill() {
        if (end_ - p_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p_, 8);
            v = __builtin_bswap64(v);
            bits_ |= v >> count_;
            const int bytes = (63 - count_) >> 3;
            p_ += bytes;
            count_ += bytes * 8;
        } else {
            while (count_ <= 56) {
                std::uint64_t b = 0;
                if (p_ < end_) b = *p_++;
                else if (++zeroFill_ > kMaxZeroFill) StreamEnded();
                bits_ |= b << (56 - count_);
                count_ += 8;
            }
        }
    }
    void Consume(int n) {
        bits_ <<= n;
        count_ -= n;
        if (count_ < 32) Refill();
    }
    unsigned GetBits(int n) {
        const auto v = static_cast<unsigned>(bits_ >> (64 - n));
        Consume(n);
        return v;
    }

    // Entry is std::uint16_t (symbol or node) or std::uint32_t (the same, with
    // a symbol's code length in the upper half).
    template <typename Entry>
    void MakeTable(int n, const std::uint8_t* len, int bits, Entry* table);
    void ReadSmallLengths(int n, int countBits, int special);
    void ReadCharLengths();
    void ReadBlockHeader();
    void DecodeChunk(std::size_t limit);

    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;  // oldest bit in the most significant place
    int count_ = 0;           // valid bits in bits_
    std::uint16_t blockLeft_ = 0;
    std::uint32_t zeroFill_ = 0;  // zero bytes supplied past the member data

    std::uint8_t charLen_[kCharSymbols] = {};
    std::uint8_t smallLen_[kLengthCodes] = {};
    std::uint32_t charTable_[1 << kCharTableBits] = {};
    std::uint16_t smallTable_[1 << kSmallTableBits] = {};
    std::uint16_t left_[kTreeNodes] = {};
    std::uint16_t right_[kTreeNodes] = {};

    std::size_t r_ = kDictionary;
    std::uint8_t buf_[kBufferSize] = {};
};

// Canonical code table: the top `bits` bits of the window index the table;
// longer codes continue in small trees whose nodes are numbered from n up.
template <typename Entry>
void Decoder::MakeTable(int n, const std::uint8_t* len, int bits, Entry* table) {
    constexpr bool kPacked = sizeof(Entry) == 4;
    std::uint32_t count[17] = {};
    std::uint32_t start[18];
    std::uint32_t weight[17];
    for (int s = 0; s < n; ++s) {
        if (len[s] > 16) BadTable();
        ++count[len[s]];
    }
    start[1] = 0;
    for (int l = 1; l <= 16; ++l) start[l + 1] = start[l] + (count[l] << (16 - l));
    // The lengths must describe a complete prefix code.
    if (start[17] != 65536u) BadTable();

    const int shift = 16 - bits;
    for (int l = 1; l <= bits; ++l) {
        start[l] >>= shift;
        weight[l] = 1u << (bits - l);
    }
    for (int l = bits + 1; l <= 16; ++l) weight[l] = 1u << (16 - l);
    const std::uint32_t size = 1u << bits;
    for (std::uint32_t i = start[bits + 1] >> shift; i < size; ++i) table[i] = 0;

    int nextNode = n;
    const std::uint32_t mask = 1u << (15 - bits);
    for (int s = 0; s < n; ++s) {
        const int l = len[s];
        if (l == 0) continue;
        std::uint32_t k = start[l];
        const std::uint32_t nextCode = k + weight[l];
        if (l <= bits) {
            if (nextCode > size) BadTable();
            const auto entry = static_cast<Entry>(kPacked ? (static_cast<std::uint32_t>(l) << 16 | s) : s);
            for (std::uint32_t i = k; i < nextCode; ++i) table[i] = entry;
        } else {
            if ((k >> shift) >= size) BadTable();
            // The first step is the table entry, the others tree nodes.
            Entry& root = table[k >> shift];
            if (root == 0) {
                if (nextNode >= kTreeNodes) BadTable();
                left_[nextNode] = right_[nextNode] = 0;
                root = static_cast<Entry>(nextNode++);
            } else if (static_cast<std::uint32_t>(root) < static_cast<std::uint32_t>(n) ||
                       static_cast<std::uint32_t>(root) >= static_cast<std::uint32_t>(kTreeNodes)) {
                BadTable();  // a code would pass through a symbol
            }
            std::uint16_t* slot = (k & mask) ? &right_[root] : &left_[root];
            k <<= 1;
            for (int i = l - bits - 1; i > 0; --i) {
                if (*slot == 0) {
                    if (nextNode >= kTreeNodes) BadTable();
                    left_[nextNode] = right_[nextNode] = 0;
                    *slot = static_cast<std::uint16_t>(nextNode++);
                } else if (*slot < n) {
                    BadTable();
                }
                slot = (k & mask) ? &right_[*slot] : &left_[*slot];
                k <<= 1;
            }
            *slot = static_cast<std::uint16_t>(s);
        }
        start[l] = nextCode;
    }
}

void Decoder::ReadSmallLengths(int n, int countBits, int special) {
    const int count = static_cast<int>(GetBits(countBits));
    if (count == 0) {
        const unsigned c = GetBits(countBits);
        if (c >= static_cast<unsigned>(n)) BadTable();
        for (int i = 0; i < n; ++i) smallLen_[i] = 0;
        for (auto& e : smallTable_) e = static_cast<std::uint16_t>(c);
        return;
    }
    if (count > n) BadTable();
    int i = 0;
    while (i < count) {
        int c = static_cast<int>(bits_ >> 61);
        if (c == 7) {
            std::uint64_t m = 1ull << 60;
            while (bits_ & m) {
                m >>= 1;
                if (++c > 16) BadTable();
            }
        }
        Consume(c < 7 ? 3 : c - 3);
        smallLen_[i++] = static_cast<std::uint8_t>(c);
        if (i == special) {
            int z = static_cast<int>(GetBits(2));
            while (z-- > 0 && i < n) smallLen_[i++] = 0;
        }
    }
    while (i < n) smallLen_[i++] = 0;
    MakeTable(n, smallLen_, kSmallTableBits, smallTable_);
}

void Decoder::ReadCharLengths() {
    const int count = static_cast<int>(GetBits(9));
    if (count == 0) {
        const unsigned c = GetBits(9);
        if (c >= static_cast<unsigned>(kCharSymbols)) BadTable();
        std::memset(charLen_, 0, sizeof charLen_);
        for (auto& e : charTable_) e = c;  // length 0: no bits
        return;
    }
    if (count > kCharSymbols) BadTable();
    int i = 0;
    while (i < count) {
        unsigned c = smallTable_[bits_ >> (64 - kSmallTableBits)];
        if (c >= static_cast<unsigned>(kLengthCodes)) {
            std::uint64_t m = 1ull << (63 - kSmallTableBits);
            do {
                c = (bits_ & m) ? right_[c] : left_[c];
                m >>= 1;
            } while (c >= static_cast<unsigned>(kLengthCodes));
        }
        Consume(smallLen_[c]);
        if (c <= 2) {
            int run;
            if (c == 0) run = 1;
            else if (c == 1) run = static_cast<int>(GetBits(4)) + 3;
            else run = static_cast<int>(GetBits(9)) + 20;
            if (i + run > kCharSymbols) BadTable();
            std::memset(charLen_ + i, 0, static_cast<std::size_t>(run));
            i += run;
        } else {
            charLen_[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    if (i < kCharSymbols) std::memset(charLen_ + i, 0, static_cast<std::size_t>(kCharSymbols - i));
    MakeTable(kCharSymbols, charLen_, kCharTableBits, charTable_);
}

void Decoder::ReadBlockHeader() {
    blockLeft_ = static_cast<std::uint16_t>(GetBits(16));
    ReadSmallLengths(kLengthCodes, 5, 3);
    ReadCharLengths();
    ReadSmallLengths(kDistanceClasses, 4, -1);
}

// Fills buf_[r_ .. limit) (and possibly up to 255 bytes beyond, the tail of a
// match) with the next output bytes. The buffer is its own dictionary: the
// 8192 bytes behind r_ are always in place. The bit window lives in locals
// here, so that the byte stores cannot force it back to memory.
void Decoder::DecodeChunk(std::size_t limit) {
    std::uint8_t* const buf = buf_;
    std::size_t r = r_;
    std::uint64_t bits = bits_;
    int count = count_;
    const std::uint8_t* p = p_;
    const std::uint8_t* const end = end_;
    unsigned blockLeft = blockLeft_;

    // Both helpers are inlined whatever the build: a call would keep the bit
    // window in memory rather than in registers (a sanitizer build then
    // checks every access to it).
    auto refill = [&]() MODFUSE_INLINE {
        if (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            bits |= __builtin_bswap64(v) >> count;
            const int bytes = (63 - count) >> 3;
            p += bytes;
            count += bytes * 8;
        } else {
            while (count <= 56) {
                std::uint64_t b = 0;
                if (p < end) b = *p++;
                else if (++zeroFill_ > kMaxZeroFill) StreamEnded();
                bits |= b << (56 - count);
                count += 8;
            }
        }
    };
    auto consume = [&](int n) MODFUSE_INLINE {
        bits <<= n;
        count -= n;
        if (count < 32) refill();
    };

    while (r < limit) {
        if (blockLeft == 0) {
            bits_ = bits, count_ = count, p_ = p;
            ReadBlockHeader();
            bits = bits_, count = count_, p = p_;
            blockLeft = blockLeft_;
        }
        blockLeft = (blockLeft - 1) & 0xFFFF;

        const std::uint32_t e = charTable_[bits >> (64 - kCharTableBits)];
        unsigned c = e & 0xFFFF;
        if (c < static_cast<unsigned>(kCharSymbols)) {
            consume(static_cast<int>(e >> 16));
        } else {
            std::uint64_t m = 1ull << (63 - kCharTableBits);
            do {
                c = (bits & m) ? right_[c] : left_[c];
                m >>= 1;
            } while (c >= static_cast<unsigned>(kCharSymbols));
            consume(charLen_[c]);
        }
        if (c < 256) {
            buf[r++] = static_cast<std::uint8_t>(c);
            continue;
        }
        const unsigned length = c - 253;

        unsigned k = smallTable_[bits >> (64 - kSmallTableBits)];
        if (k >= static_cast<unsigned>(kDistanceClasses)) {
            std::uint64_t m = 1ull << (63 - kSmallTableBits);
            do {
                k = (bits & m) ? right_[k] : left_[k];
                m >>= 1;
            } while (k >= static_cast<unsigned>(kDistanceClasses));
        }
        consume(smallLen_[k]);
        unsigned d = k;
        if (k > 1) {
            d = (1u << (k - 1)) + static_cast<unsigned>(bits >> (65 - k));
            consume(static_cast<int>(k - 1));
        }

        std::uint8_t* to = buf + r;
        const std::uint8_t* from = to - d - 1;  // r >= 8192 > d, so inside the buffer
        if (d >= 7) {
            for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else if (d == 0) {
            std::memset(to, *from, length);
        } else {
            for (unsigned i = 0; i < length; ++i) to[i] = from[i];
        }
        r += length;
    }
    r_ = r;
    bits_ = bits, count_ = count, p_ = p;
    blockLeft_ = static_cast<std::uint16_t>(blockLeft);
}

Decoder& DecoderState() {
    static std::unique_ptr<Decoder> decoder;
    if (!decoder) {
        decoder.reset(new (std::nothrow) Decoder());
        if (!decoder) ThrowCodecError("Out of memory.");
    }
    return *decoder;
}

}  // namespace

ExpandResult ExpandMember(ByteView data, const MemberHeader& header, const ChunkSink& sink) {
    ExpandResult result;
    const char* m = header.MethodId;
    const auto digit = static_cast<unsigned char>(m[3]);
    if (!(m[0] == '-' && m[1] == 'l' && m[2] == 'h' && m[4] == '-' && (digit == '0' || digit == '4' || digit == '5'))) {
        Diagnose("Unknown method: %u\n", static_cast<unsigned>(digit));
        return result;
    }
    result.Expanded = true;
    std::uint64_t left = header.OriginalSize;
    if (digit == '0') {
        // Stored: the bytes are read from the archive as they come, in pieces
        // of 8192; a piece that cannot be read whole is fatal.
        if (data.size() >= left) {
            result.Crc = Crc16Update(0, data.data(), static_cast<std::size_t>(left));
            if (left) sink(data.data(), static_cast<std::size_t>(left));
            result.Written = left;
        } else {
            const std::size_t whole = data.size() / kDictionary * kDictionary;
            result.Crc = Crc16Update(0, data.data(), whole);
            if (whole) sink(data.data(), whole);
            ThrowCodecError("Can't read");
        }
    } else {
        Decoder& d = DecoderState();
        d.StartDecoding(data.sub(0, header.PackedSize));
        d.Expand(left, sink, result.Crc);
        result.Written = left;
    }
    if (result.Crc != header.DataCrc) {
        Diagnose("CRC error: %s expands with CRC %04X, its header says %04X\n", header.MemberName.c_str(), result.Crc,
            header.DataCrc);
    }
    return result;
}

}  // namespace modfuse
