#include "lzh/decompressor.h"

#include <cstring>
#include <memory>
#include <new>

#include "lzh/archive.h"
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
// Output is produced in chunks: the Crc16 is taken over each while it is
// still in the cache. Through a sink, a member goes by a buffer of one chunk
// behind an 8192-byte history; in place, it is final chunk by chunk.
constexpr std::size_t kChunk = 128 * 1024;
// A match may run up to 255 bytes past the limit it was started under, and
// the copies write up to 16 bytes ahead of the last byte they need.
constexpr std::size_t kOverrun = 256 + 32;
constexpr std::size_t kBufferSize = kDictionary + kChunk + kOverrun;

[[noreturn]] void BadTable() { ThrowCodecError("Bad table"); }

// Past the member data the decoder reads zero bits. The window looks up to 8
// bytes ahead, and a stream that an encoder wrote never needs more than that:
// a decoder that has taken 16 more zero bytes is following a damaged or
// truncated stream, whose "output" would be made of nothing but the fill (up
// to 4 GB of it). It stops there, as a stored member that ends early does.
constexpr std::uint32_t kMaxZeroFill = 8 + 16;
[[noreturn]] void StreamEnded() { ThrowCodecError("Can't read"); }

// The fast loop starts with this many member bytes left, and runs while
// kLoopMargin are left past the byte its window is refilled from. A symbol
// takes at most 44 bits (a 16-bit character code, a 16-bit distance code and
// 12 extra bits), so neither the loop's 8-byte loads nor the refills that
// Consume would make in its place can reach the end.
constexpr std::ptrdiff_t kFastMargin = 32;
constexpr std::ptrdiff_t kLoopMargin = 16;

// Character table entries, one 32-bit word each: bits 0-5 the code length;
// bits 8-15 a literal, or for a match its length (3-256) in bits 8-16, or for
// a code longer than the table's 12 bits the tree node there in bits 8-17,
// with kTreeEntry; kMatchEntry marks a match. A literal has neither flag.
constexpr std::uint32_t kTreeEntry = 1u << 30;
constexpr std::uint32_t kMatchEntry = 1u << 31;
constexpr std::uint32_t CharEntry(unsigned symbol, unsigned codeLength) {
    return symbol < 256 ? (symbol << 8 | codeLength) : ((symbol - 253) << 8 | codeLength | kMatchEntry);
}
constexpr unsigned EntryNode(std::uint32_t e) { return e >> 8 & 0x3FF; }

// Distance table entries: bits 0-5 the code length plus the extra-bit
// count, bits 6-10 the code length, bits 11-14 the extra-bit count, bits
// 15-27 the distance value the class starts at; or a tree node in bits 8-17
// with kDistanceTree for a code longer than the table's 8 bits.
constexpr std::uint32_t kDistanceTree = 1u << 31;
constexpr std::uint32_t DistanceEntry(unsigned cls, unsigned codeLength) {
    const unsigned extra = cls > 1 ? cls - 1 : 0;
    const unsigned base = cls > 1 ? 1u << (cls - 1) : cls;
    return (codeLength + extra) | codeLength << 6 | extra << 11 | base << 15;
}

MODFUSE_INLINE inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

class Decoder {
public:
    Decoder() {
        for (int v = 0; v < 64; ++v) lagAfter_[v] = static_cast<std::uint8_t>(v < 32 ? (56 | (v & 7)) : v);
        for (int v = 0; v < 64; ++v) {
            for (int n = 0; n < 16; ++n) lagAfterTwo_[v << 4 | n] = lagAfter_[(lagAfter_[v] - n) & 63];
        }
    }

    // Primes the bit window over the member data and clears the block and
    // history state.
    void StartDecoding(ByteView data) {
        start_ = data.data();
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

    // Expands `total` bytes through the chunk buffer, handing them to the
    // sink one chunk at a time.
    void ExpandThroughBuffer(std::uint64_t total, const ChunkSink& sink, std::uint16_t& crc) {
        while (total > 0) {
            const std::size_t n = total < kChunk ? static_cast<std::size_t>(total) : kChunk;
            Decode(buf_, r_, kDictionary + n);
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

    // Expands `total` bytes into out[0, total); `out` has kOverrun bytes of
    // room beyond. The bytes are final chunk by chunk: when a fatal error
    // ends the expansion, `done` tells how many the chunked form would have
    // handed over before it.
    void ExpandInPlace(std::uint8_t* out, std::size_t total, std::uint16_t& crc, std::size_t& done) {
        std::size_t r = 0;
        done = 0;
        while (done < total) {
            const std::size_t limit = total - done < kChunk ? total : done + kChunk;
            Decode(out, r, limit);
            crc = Crc16Update(crc, out + done, limit - done);
            done = limit;
        }
    }

private:
    // A code longer than its table's width: from the table's node, the tree
    // is walked along the window's bits below the table's index, one bit a
    // step, until a symbol (a number below `symbols`) is reached.
    MODFUSE_ALWAYS_INLINE unsigned Walk(unsigned node, std::uint64_t window, int tableBits, int symbols) const {
        std::uint64_t m = 1ull << (63 - tableBits);
        do {
            node = (window & m) ? right_[node] : left_[node];
            m >>= 1;
        } while (node >= static_cast<unsigned>(symbols));
        return node;
    }

    // Keeps at least 56 valid bits in the window; past the data's end zero
    // bytes come in. On a window of the caller's (locals, so that a loop over
    // many fields keeps it in registers) or on the decoder's own.
    MODFUSE_INLINE void Refill(std::uint64_t& bits, int& count, const std::uint8_t*& p) {
        if (end_ - p >= 8) {
            bits |= LoadBigEndian64(p) >> count;
            const int bytes = (63 - count) >> 3;
            p += bytes;
            count += bytes * 8;
        } else {
            while (count <= 56) {
                std::uint64_t b = 0;
                if (p < end_) b = *p++;
                else if (++zeroFill_ > kMaxZeroFill) StreamEnded();
                bits |= b << (56 - count);
                count += 8;
            }
        }
    }
    MODFUSE_INLINE void Consume(int n, std::uint64_t& bits, int& count, const std::uint8_t*& p) {
        bits <<= n;
        count -= n;
        if (count < 32) Refill(bits, count, p);
    }
    void Refill() { Refill(bits_, count_, p_); }
    void Consume(int n) { Consume(n, bits_, count_, p_); }
    unsigned GetBits(int n) {
        const auto v = static_cast<unsigned>(bits_ >> (64 - n));
        Consume(n);
        return v;
    }

    // Entry is std::uint16_t (symbol or node) or std::uint32_t (the same, with
    // a symbol's code length above it: CharEntry).
    template <typename Entry>
    void MakeTable(int n, const std::uint8_t* len, int bits, Entry* table);
    void ReadSmallLengths(int n, int countBits, int special);
    void ReadCharLengths();
    void ReadBlockHeader();
    void Decode(std::uint8_t* out, std::size_t& r, std::size_t limit);
    std::size_t DecodeFast(std::uint8_t* out, std::size_t r, std::size_t limit);
    std::size_t DecodeSymbol(std::uint8_t* out, std::size_t r);

    const std::uint8_t* start_ = nullptr;
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;  // oldest bit in the most significant place
    int count_ = 0;           // valid bits in bits_
    std::uint32_t blockLeft_ = 0;  // symbols left in the block; 0: a block header comes next
    std::uint32_t zeroFill_ = 0;   // zero bytes supplied past the member data

    std::uint8_t charLen_[kCharSymbols] = {};
    std::uint8_t smallLen_[kLengthCodes] = {};
    std::uint32_t charTable_[1 << kCharTableBits] = {};
    std::uint16_t smallTable_[1 << kSmallTableBits] = {};
    std::uint32_t distanceTable_[1 << kSmallTableBits] = {};
    // The fill level that Consume leaves, by the level less the bits taken
    // (16 to 63): below 32 it refills to the byte boundary past 55. A member
    // of the decoder, addressed like its tables, so that the fast loop has a
    // register to spare.
    std::uint8_t lagAfter_[64] = {};
    // Two takes at once: by the level less the first (16 to 63) and by the
    // second (0 to 15), the level after both; a match's distance code and
    // its extra bits.
    std::uint8_t lagAfterTwo_[64 * 16] = {};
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

    // The codes that fit the table, length by length (in symbol order within
    // a length, as the canonical code gives them out): every entry of one
    // length is filled the same number of times, a loop that the processor
    // predicts and the compiler widens. The complete code checked above keeps
    // each within the table.
    // The longer codes are listed in symbol order for the trees below.
    std::uint16_t order[kCharSymbols];
    std::uint16_t longer[kCharSymbols];
    int longerCount = 0;
    std::uint32_t at[17];
    at[1] = 0;
    for (int l = 1; l < bits; ++l) at[l + 1] = at[l] + count[l];
    for (int s = 0; s < n; ++s) {
        const int l = len[s];
        if (l > bits) longer[longerCount++] = static_cast<std::uint16_t>(s);
        else if (l != 0) order[at[l]++] = static_cast<std::uint16_t>(s);
    }
    std::uint32_t first = 0;
    for (int l = 1; l <= bits; ++l) {
        const std::uint32_t w = weight[l];
        std::uint32_t k = start[l];
        constexpr std::uint32_t kGroup = 16 / sizeof(Entry);  // entries in 16 bytes
        for (std::uint32_t j = first; j < at[l]; ++j, k += w) {
            const unsigned s = order[j];
            const auto entry = static_cast<Entry>(kPacked ? CharEntry(s, static_cast<unsigned>(l)) : s);
            Entry* to = table + k;
            if (w >= kGroup) {
                Entry group[kGroup];
                for (auto& g : group) g = entry;
                for (std::uint32_t i = 0; i < w; i += kGroup) std::memcpy(to + i, group, 16);
            } else {
                for (std::uint32_t i = 0; i < w; ++i) to[i] = entry;
            }
        }
        first = at[l];
        start[l] = k;
    }

    int nextNode = n;
    const std::uint32_t mask = 1u << (15 - bits);
    for (int j = 0; j < longerCount; ++j) {
        const int s = longer[j];
        const int l = len[s];
        std::uint32_t k = start[l];
        const std::uint32_t nextCode = k + weight[l];
        {
            if ((k >> shift) >= size) BadTable();
            // The first step is the table entry, the others tree nodes.
            Entry& root = table[k >> shift];
            unsigned node;
            if (root == 0) {
                if (nextNode >= kTreeNodes) BadTable();
                left_[nextNode] = right_[nextNode] = 0;
                node = static_cast<unsigned>(nextNode++);
                root = static_cast<Entry>(kPacked ? (node << 8 | kTreeEntry) : node);
            } else if (kPacked) {
                if (!(root & kTreeEntry)) BadTable();  // a code would pass through a symbol
                node = EntryNode(root);
            } else {
                node = root;
                if (node < static_cast<unsigned>(n) || node >= static_cast<unsigned>(kTreeNodes)) BadTable();
            }
            std::uint16_t* slot = (k & mask) ? &right_[node] : &left_[node];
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
        for (auto& e : charTable_) e = CharEntry(c, 0);  // length 0: no bits
        return;
    }
    if (count > kCharSymbols) BadTable();
    // The window in locals while the lengths are read, field by field as
    // Consume takes them.
    std::uint64_t bits = bits_;
    int level = count_;
    const std::uint8_t* p = p_;
    auto getBits = [&](int n) MODFUSE_INLINE {
        const auto v = static_cast<unsigned>(bits >> (64 - n));
        Consume(n, bits, level, p);
        return v;
    };
    int i = 0;
    while (i < count) {
        unsigned c = smallTable_[bits >> (64 - kSmallTableBits)];
        if (c >= static_cast<unsigned>(kLengthCodes)) c = Walk(c, bits, kSmallTableBits, kLengthCodes);
        Consume(smallLen_[c], bits, level, p);
        if (c <= 2) {
            int run;
            if (c == 0) run = 1;
            else if (c == 1) run = static_cast<int>(getBits(4)) + 3;
            else run = static_cast<int>(getBits(9)) + 20;
            if (i + run > kCharSymbols) BadTable();
            std::memset(charLen_ + i, 0, static_cast<std::size_t>(run));
            i += run;
        } else {
            charLen_[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    bits_ = bits;
    count_ = level;
    p_ = p;
    if (i < kCharSymbols) std::memset(charLen_ + i, 0, static_cast<std::size_t>(kCharSymbols - i));
    MakeTable(kCharSymbols, charLen_, kCharTableBits, charTable_);
}

[[gnu::noinline]] void Decoder::ReadBlockHeader() {
    const unsigned symbols = GetBits(16);
    ReadSmallLengths(kLengthCodes, 5, 3);
    ReadCharLengths();
    ReadSmallLengths(kDistanceClasses, 4, -1);
    blockLeft_ = symbols != 0 ? symbols : 65536;  // a count of 0 stands for 65536
    // The distance table of the fast loop: class, code length and extra-bit
    // count in one entry.
    for (int i = 0; i < (1 << kSmallTableBits); ++i) {
        const unsigned e = smallTable_[i];
        distanceTable_[i] = e < static_cast<unsigned>(kDistanceClasses) ? DistanceEntry(e, smallLen_[e]) : (e << 8 | kDistanceTree);
    }
}

// Fills out[r .. limit) (and possibly up to 255 bytes beyond, the tail of a
// match) with the next output bytes, and returns where it stopped. The
// buffer is its own dictionary; a match that reaches back before out[0]
// reads zeros there, as if the member were preceded by 8192 zero bytes.
void Decoder::Decode(std::uint8_t* out, std::size_t& r, std::size_t limit) {
    while (r < limit) {
        if (blockLeft_ == 0) ReadBlockHeader();
        if (end_ - p_ >= kFastMargin) r = DecodeFast(out, r, limit);
        if (r < limit && blockLeft_ != 0 && end_ - p_ < kFastMargin) r = DecodeSymbol(out, r);
    }
}

// Copies a match of `length` bytes from `distance` + 1 bytes back. Where the
// two do not overlap within a word, whole words are copied.
MODFUSE_INLINE inline void CopyMatch(std::uint8_t* out, std::size_t r, unsigned distance, unsigned length) {
    std::uint8_t* to = out + r;
    if (distance < r) {
        const std::uint8_t* from = to - distance - 1;
        if (distance >= 15) {
            for (unsigned i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
        } else if (distance >= 7) {
            for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else if (distance == 0) {
            std::memset(to, *from, length);
        } else {
            for (unsigned i = 0; i < length; ++i) to[i] = from[i];
        }
    } else {
        // Reaches back before the first byte: the zeros of the empty history.
        for (unsigned i = 0; i < length; ++i) {
            const std::size_t back = std::size_t{distance} + 1;
            to[i] = r + i >= back ? out[r + i - back] : 0;
        }
    }
}

// One symbol, each read through Consume: the tail of the member data, where
// the window's refills may run into the zero fill and must count it.
std::size_t Decoder::DecodeSymbol(std::uint8_t* out, std::size_t r) {
    --blockLeft_;
    const std::uint32_t e = charTable_[bits_ >> (64 - kCharTableBits)];
    unsigned c;
    if (!(e & kTreeEntry)) {
        c = (e & kMatchEntry) ? (e >> 8 & 0x1FF) + 253 : (e >> 8 & 0xFF);
        Consume(static_cast<int>(e & 0x3F));
    } else {
        c = Walk(EntryNode(e), bits_, kCharTableBits, kCharSymbols);
        Consume(charLen_[c]);
    }
    if (c < 256) {
        out[r] = static_cast<std::uint8_t>(c);
        return r + 1;
    }
    const unsigned length = c - 253;
    unsigned k = smallTable_[bits_ >> (64 - kSmallTableBits)];
    if (k >= static_cast<unsigned>(kDistanceClasses)) k = Walk(k, bits_, kSmallTableBits, kDistanceClasses);
    Consume(smallLen_[k]);
    unsigned d = k;
    if (k > 1) d = (1u << (k - 1)) + GetBits(static_cast<int>(k - 1));
    CopyMatch(out, r, d, length);
    return r + length;
}

// The symbols of the current block while the member data lasts, with the
// bit window in locals and refilled once per read, 64 bits at a time. The
// window here runs ahead of the one that Consume keeps: that one's fill
// level is followed alongside (`lag`: refilled below 32 bits, to the byte
// boundary past 55), so that on the way out the window is left exactly as
// reading every field through Consume would have left it, and the zero fill
// past the member's end is counted the same whichever way a stream got there.
std::size_t Decoder::DecodeFast(std::uint8_t* out, std::size_t r, std::size_t limit) {
    std::uint64_t bits = bits_;
    auto count = static_cast<unsigned>(count_);
    auto lag = static_cast<unsigned>(count_);
    const std::uint8_t* p = p_;
    const std::uint8_t* const fastEnd = end_ - kLoopMargin;
    unsigned left = blockLeft_;

    // The helpers are inlined whatever the build: a call would keep the bit
    // window in memory rather than in registers.
    auto refill = [&]() MODFUSE_INLINE {
        bits |= LoadBigEndian64(p) >> (count & 63);
        p += ((63 - count) & 63) >> 3;
        count |= 56;
    };
    // Takes the n & 63 bits of a table entry's code length (a whole entry
    // may be passed: only its low 6 bits count, and only the low 6 bits of
    // `count` are kept). `lag` follows the fill level that Consume would keep.
    auto consume = [&](unsigned n) MODFUSE_INLINE {
        bits <<= n & 63;
        count -= n;
        lag = lagAfter_[(lag - n) & 63];
    };

    // The next symbol's entry is looked up before the window is refilled: a
    // symbol takes at most 44 of the 56 bits or more that a refill leaves, so
    // the table's 12 bits are in place already, and the lookup need not wait
    // for the load of the member data.
    refill();
    std::uint32_t e = charTable_[bits >> (64 - kCharTableBits)];
    std::uint8_t* o = out + r;
    std::uint8_t* const end = out + limit;
    while (o < end && left != 0 && p <= fastEnd) {
        // A symbol moves the refill pointer by at most 6 bytes and writes at
        // least one byte: this many symbols can follow without looking at the
        // pointer or the block's count, and literals without looking at the
        // output's limit.
        const unsigned room = static_cast<unsigned>((fastEnd - p) / 6) + 1;
        unsigned run = room < left ? room : left;
        if (static_cast<std::size_t>(end - o) < run) run = static_cast<unsigned>(end - o);
        unsigned budget = run;
        for (;;) {
            if (!(e & (kTreeEntry | kMatchEntry))) [[likely]] {  // a literal
                // The window's part of consume; the fill level follows below.
                const std::uint32_t first = e;
                *o++ = static_cast<std::uint8_t>(e >> 8);
                bits <<= e & 63;
                count -= e;
                e = charTable_[bits >> (64 - kCharTableBits)];
                if (--budget != 0 && !(e & (kTreeEntry | kMatchEntry))) [[likely]] {
                    // A second literal before the refill: the first took at
                    // most 12 of the 56 bits, the second takes 12 more, and
                    // 12 are left for the next lookup. The fill level
                    // follows both codes with one lookup.
                    *o++ = static_cast<std::uint8_t>(e >> 8);
                    bits <<= e & 63;
                    count -= e;
                    lag = lagAfterTwo_[((lag - first) & 63) << 4 | (e & 15)];
                    e = charTable_[bits >> (64 - kCharTableBits)];
                    refill();
                    if (--budget == 0) break;
                    continue;
                }
                lag = lagAfter_[(lag - first) & 63];
                refill();
                if (budget == 0) break;
                // A match or a longer code follows, and goes on from here
                // without testing the entry again.
            }
            unsigned length;
            if (e & kMatchEntry) [[likely]] {
                length = e >> 8 & 0x1FF;
                consume(e);
            } else {
                const unsigned c = Walk(EntryNode(e), bits, kCharTableBits, kCharSymbols);
                consume(charLen_[c]);
                if (c < 256) {
                    *o++ = static_cast<std::uint8_t>(c);
                    e = charTable_[bits >> (64 - kCharTableBits)];
                    refill();
                    if (--budget == 0) break;
                    continue;
                }
                length = c - 253;
            }

            // At least 40 bits are left (56 less a length code of at most 16):
            // enough for a distance code (at most 13) and its extra bits.
            std::uint32_t de = distanceTable_[bits >> (64 - kSmallTableBits)];
            if (de & kDistanceTree) [[unlikely]] {
                const unsigned k = Walk(EntryNode(de), bits, kSmallTableBits, kDistanceClasses);
                de = DistanceEntry(k, smallLen_[k]);
            }
            const unsigned codeLength = de >> 6 & 0x1F;
            const unsigned extra = de >> 11 & 0xF;
            // (x >> 1) >> (63 - extra): the top `extra` bits of x, none for 0.
            const unsigned d = (de >> 15) + static_cast<unsigned>(((bits << codeLength) >> 1) >> (63 - extra));
            bits <<= de & 0x3F;
            count -= de;
            lag = lagAfterTwo_[((lag - codeLength) & 63) << 4 | extra];
            e = charTable_[bits >> (64 - kCharTableBits)];
            refill();
            // Most matches are at most 32 bytes long and reach back 16 bytes
            // or more: two 16-byte moves copy them, whatever their length
            // (the buffer has room for the bytes written past the match).
            const auto at = static_cast<std::size_t>(o - out);
            if (d >= 15 && length <= 32 && d < at) [[likely]] {
                std::memcpy(o, o - d - 1, 16);
                std::memcpy(o + 16, o - d + 15, 16);
            } else {
                CopyMatch(out, at, d, length);
            }
            o += length;
            if (--budget == 0 || o >= end) break;
            // A match writes more than one byte: the literals that may follow
            // are held to the room left.
            const auto space = static_cast<std::size_t>(end - o);
            if (space < budget) {
                run -= budget - static_cast<unsigned>(space);
                budget = static_cast<unsigned>(space);
            }
        }
        left -= run - budget;
    }
    r = static_cast<std::size_t>(o - out);

    // Hand the window back as Consume would have left it: `lag` valid bits
    // from the first one not taken, the pointer past them.
    const std::size_t taken = static_cast<std::size_t>(p - start_) * 8 - static_cast<std::size_t>(count & 63);
    const std::uint8_t* const from = start_ + taken / 8;
    p_ = start_ + (taken + static_cast<std::size_t>(lag)) / 8;
    const int skip = static_cast<int>(taken & 7);
    std::uint64_t window = 0;
    for (const std::uint8_t* q = from; q < p_; ++q) {
        const int at = static_cast<int>(q - from) * 8 - skip;  // bit offset from the top
        window |= at <= 56 ? static_cast<std::uint64_t>(*q) << (56 - at) : static_cast<std::uint64_t>(*q) >> (at - 56);
    }
    bits_ = window;
    count_ = static_cast<int>(lag);
    blockLeft_ = left;
    return r;
}

Decoder& DecoderState() {
    static std::unique_ptr<Decoder> decoder;
    if (!decoder) {
        decoder.reset(new (std::nothrow) Decoder());
        if (!decoder) ThrowCodecError("Out of memory.");
    }
    return *decoder;
}

bool KnownMethod(const MemberHeader& header, char& digit) {
    const char* m = header.MethodId;
    digit = m[3];
    if (m[0] == '-' && m[1] == 'l' && m[2] == 'h' && m[4] == '-' && (digit == '0' || digit == '4' || digit == '5')) {
        return true;
    }
    Diagnose("Unknown method: %u\n", static_cast<unsigned>(static_cast<unsigned char>(digit)));
    return false;
}

void CheckCrc(const ExpandResult& result, const MemberHeader& header) {
    if (result.Crc != header.DataCrc) {
        Diagnose("CRC error: %s expands with CRC %04X, its header says %04X\n", header.MemberName.c_str(), result.Crc,
            header.DataCrc);
    }
}

// A stored member: the bytes are read from the archive as they come, in
// pieces of 8192; a piece that cannot be read whole is fatal.
void ExpandStored(ByteView data, std::uint64_t size, const ChunkSink& sink, ExpandResult& result) {
    if (data.size() >= size) {
        result.Crc = Crc16Update(0, data.data(), static_cast<std::size_t>(size));
        if (size) sink(data.data(), static_cast<std::size_t>(size));
        result.Written = size;
    } else {
        const std::size_t whole = data.size() / kDictionary * kDictionary;
        result.Crc = Crc16Update(0, data.data(), whole);
        if (whole) sink(data.data(), whole);
        ThrowCodecError("Can't read");
    }
}

}  // namespace

ExpandResult ExpandMember(ByteView data, const MemberHeader& header, const ChunkSink& sink) {
    ExpandResult result;
    char digit;
    if (!KnownMethod(header, digit)) return result;
    result.Expanded = true;
    const std::uint64_t size = header.OriginalSize;
    if (digit == '0') {
        ExpandStored(data, size, sink, result);
    } else {
        Decoder& d = DecoderState();
        d.StartDecoding(data.sub(0, header.PackedSize));
        // Through the chunk buffer, which stays in the cache: a buffer of the
        // member's size would cost a page fault per 4 KB of output.
        d.ExpandThroughBuffer(size, sink, result.Crc);
        result.Written = size;
    }
    CheckCrc(result, header);
    return result;
}

ExpandResult ExpandMemberInto(ByteView data, const MemberHeader& header, Bytes& out) {
    out.clear();
    if (header.OriginalSize > kMaxExpandedSize) {
        return ExpandMember(data, header, [&out](const std::uint8_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
    }
    ExpandResult result;
    char digit;
    if (!KnownMethod(header, digit)) return result;
    result.Expanded = true;
    const auto size = static_cast<std::size_t>(header.OriginalSize);
    if (digit == '0') {
        ExpandStored(data, size, [&out](const std::uint8_t* b, std::size_t n) { out.assign(b, b + n); }, result);
    } else {
        Decoder& d = DecoderState();
        d.StartDecoding(data.sub(0, header.PackedSize));
        out.resize(size + kOverrun);
        std::size_t done = 0;
        try {
            d.ExpandInPlace(out.data(), size, result.Crc, done);
        } catch (const CodecError&) {
            out.resize(done);
            throw;
        }
        out.resize(size);
        result.Written = size;
    }
    CheckCrc(result, header);
    return result;
}

}  // namespace modfuse
