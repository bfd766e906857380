/*
 * Converts the member header between struct and bytes and computes the CRC of member data. Fields
 * behind the name move with its length, so encoder and parser work from the same offset
 * arithmetic. Both ReadMemberHeader forms end in the ByteView one, which checks size and sum
 * before ParseMemberHeader picks the fields out. Crc16Update chooses between carry-less folding
 * and table slices; both give the same register value, so data may be fed in pieces of whatever
 * size by passing each result into the next call.
 */
#include "lzh/header.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lzh/codec_error.h"

namespace modfuse {

std::uint8_t HeaderSum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

Bytes EncodeMemberHeader(const MemberHeader& h) {
    const std::size_t n = h.MemberName.size();
    if (n > kMaxMemberName) {
        ThrowCodecError("Member name too long (" + std::to_string(n) + " bytes, at most 230)");
    }
    // Counts everything behind the size and sum bytes. A 5-byte name gives 30, hence 32 bytes in
    // all, with DataCrc at 27, OsId at 29 and ExtHeaderSize at 30; a 230-byte name gives 255, the
    // largest value p[0] can hold.
    const std::size_t headerSize = n + 25;
    Bytes out(headerSize + 2, 0);
    std::uint8_t* p = out.data();
    p[0] = static_cast<std::uint8_t>(headerSize);
    std::memcpy(p + 2, h.MethodId, 5);
    PutU32(p + 7, h.PackedSize);
    PutU32(p + 11, h.OriginalSize);
    PutU16(p + 15, h.TypeSuffix);
    PutU16(p + 17, h.TypeWord);
    p[19] = h.FileAttribute;
    p[20] = h.HeaderLevel;
    p[21] = static_cast<std::uint8_t>(n);
    if (n) std::memcpy(p + 22, h.MemberName.data(), n);
    PutU16(p + 22 + n, h.DataCrc);
    p[24 + n] = h.OsId;
    PutU16(p + 25 + n, h.ExtHeaderSize);
    // Must come last: the sum covers every byte from offset 2 to the end, so a field stored after
    // it would make the header fail its check.
    p[1] = HeaderSum(p + 2, headerSize);
    return out;
}

void WriteMemberHeader(std::FILE* stream, const MemberHeader& header) {
    // Encoding comes before the write, so a name that is too long throws with nothing put on the
    // stream.
    Bytes bytes = EncodeMemberHeader(header);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        ThrowCodecError("Unable to write");
    }
}

bool ParseMemberHeader(ByteView v, MemberHeader& h) {
    std::uint8_t size;
    if (!v.u8(0, size) || size == 0) return false;
    // The fixed fields reach offset 22; the name and the CRC must fit too.
    if (size < 25 || !v.has(0, static_cast<std::size_t>(size) + 2)) return false;
    // The check above covers the whole header, so the direct reads through p stay inside it.
    const std::uint8_t* p = v.data();
    h.HeaderSize = size;
    h.HeaderSum = p[1];
    std::memcpy(h.MethodId, p + 2, 5);
    h.PackedSize = v.u32or(7, 0);
    h.OriginalSize = v.u32or(11, 0);
    h.TypeSuffix = v.u16or(15, 0);
    h.TypeWord = v.u16or(17, 0);
    h.FileAttribute = p[19];
    h.HeaderLevel = p[20];
    std::size_t n = p[21];
    // The name length is a byte of the data and may claim too much. It is cut to what lies between
    // offset 22 and the header's end: with size 30, at most 10 bytes.
    if (n > static_cast<std::size_t>(size) + 2 - 22) n = static_cast<std::size_t>(size) + 2 - 22;
    h.MemberName.assign(reinterpret_cast<const char*>(p + 22), n);
    // Found from the header's end, not from the name; for headers made by EncodeMemberHeader both
    // agree, since size - 3 equals 22 + n.
    h.DataCrc = v.u16or(static_cast<std::size_t>(size) - 3, 0);
    h.OsId = v.u8or(24 + n, 0);
    h.ExtHeaderSize = v.u16or(25 + n, 0);
    return true;
}

bool ReadMemberHeader(ByteView archive, std::size_t& pos, MemberHeader& out) {
    std::uint8_t size;
    if (!archive.u8(pos, size)) ThrowCodecError("Header sum error");
    if (size == 0) return false;
    ByteView rest = archive.sub(pos, archive.size());
    if (!rest.has(0, static_cast<std::size_t>(size) + 2)) ThrowCodecError("Header sum error");
    // The length test has to precede this, because HeaderSum reads `size` bytes from offset 2.
    if (HeaderSum(rest.data() + 2, size) != rest.data()[1]) ThrowCodecError("Header sum error");
    // A matching sum does not prove a usable size: a header with size below 25 gets this far and
    // is turned down here.
    if (!ParseMemberHeader(rest, out)) ThrowCodecError("Header sum error");
    // Moved only on success; after a false return or an error the caller's pos is unchanged.
    pos += static_cast<std::size_t>(size) + 2;
    return true;
}

bool ReadMemberHeader(std::FILE* stream, MemberHeader& out) {
    int first = std::fgetc(stream);
    if (first == EOF) ThrowCodecError("Header sum error");
    // The zero byte has been consumed by now, so the stream stands behind the end mark.
    if (first == 0) return false;
    Bytes bytes(static_cast<std::size_t>(first) + 2);
    bytes[0] = static_cast<std::uint8_t>(first);
    if (std::fread(bytes.data() + 1, 1, bytes.size() - 1, stream) != bytes.size() - 1) {
        ThrowCodecError("Header sum error");
    }
    // The position is dropped afterwards: exactly the header's bytes were read, so the stream
    // itself already stands at the member data.
    std::size_t pos = 0;
    return ReadMemberHeader(ByteView(bytes), pos, out);
}

// Each colon moves the number so far into `before`, so "1:2:3" gives TypeWord 2 and TypeSuffix 3.
// Without a colon TypeWord is 0 and the number lands in TypeSuffix. Only the low 16 bits survive:
// "12345" ends as 0x2345.
TypeWords ParseTypeText(std::string_view text) {
    std::uint32_t current = 0, before = 0;
    for (char ch : text) {
        if (ch == ':') {
            before = current;
            current = 0;
            continue;
        }
        std::uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') digit = static_cast<std::uint32_t>(ch - '0');
        else if (ch >= 'a' && ch <= 'f') digit = static_cast<std::uint32_t>(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F') digit = static_cast<std::uint32_t>(ch - 'A' + 10);
        current = current * 16 + digit;
    }
    return {static_cast<std::uint16_t>(before), static_cast<std::uint16_t>(current)};
}

// Built on the first call and kept. Each entry is its index pushed through eight bit steps: 128
// shifts down to 1 in seven of them, and the eighth turns that into 0xA001.
const std::uint16_t* Crc16Table() {
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i;
            for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001u : (r >> 1);
            t[i] = static_cast<std::uint16_t>(r);
        }
        return t;
    }();
    return table.data();
}

namespace {
// Sixteen tables for sixteen bytes at a time: entry k of table j is the CRC
// of byte k followed by j zero bytes.
struct Crc16Slices {
    std::uint16_t t[16][256];
    Crc16Slices() {
        const std::uint16_t* base = Crc16Table();
        for (int k = 0; k < 256; ++k) t[0][k] = base[k];
        // Table j is table j - 1 advanced by one more zero byte, so the tables have to be filled
        // in rising order.
        for (int j = 1; j < 16; ++j)
            for (int k = 0; k < 256; ++k)
                t[j][k] = static_cast<std::uint16_t>((t[j - 1][k] >> 8) ^ base[t[j - 1][k] & 0xFF]);
    }
};
}  // namespace

static std::uint16_t Crc16Sliced(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    static const Crc16Slices slices;
    const auto& t = slices.t;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const std::uint8_t* b = bytes + i;
        // The register is 16 bits wide, so it mixes with the first two bytes only. Byte 0 has
        // fifteen bytes after it and uses table 15; byte 15 has none and uses table 0.
        const unsigned lo = (crc ^ b[0]) & 0xFF, hi = ((crc >> 8) ^ b[1]) & 0xFF;
        crc = static_cast<std::uint16_t>(t[15][lo] ^ t[14][hi] ^ t[13][b[2]] ^ t[12][b[3]] ^ t[11][b[4]] ^
                                         t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]] ^ t[7][b[8]] ^ t[6][b[9]] ^
                                         t[5][b[10]] ^ t[4][b[11]] ^ t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^
                                         t[0][b[15]]);
    }
    const std::uint16_t* t0 = t[0];
    // Takes the remainder one byte at a time: of 40 bytes, two blocks cover 32 and this loop the
    // last 8.
    for (; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ t0[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

#if defined(__x86_64__)
namespace {

// Long runs are folded with carry-less multiplication. The CRC register
// after a message M (bits taken low bit first) is M(x) * x^16 mod P(x), P =
// x^16 + x^15 + x^2 + 1, so any 128-bit value congruent to M modulo P has the
// same CRC. Sixteen bytes loaded little-endian hold such a value bit-reversed
// (bit k: the coefficient of x^(127 - k)); folding it over the next 128 bits
// multiplies its two halves by x^192 and x^128 modulo P, which with the
// reversal and the product's one-bit offset are the constants below. The
// register's starting value is the same as those bits added to the message's
// first two bytes.
constexpr std::uint64_t ReversedPowerModP(int k) {
    std::uint32_t r = 1;  // x^k mod P, bit j: the coefficient of x^j
    for (int i = 0; i < k; ++i) {
        r <<= 1;
        // The constant includes the x^16 bit, so the XOR also clears the overflow and r stays
        // within 16 bits.
        if (r & 0x10000u) r ^= 0x18005u;
    }
    std::uint64_t out = 0;
    for (int j = 0; j < 16; ++j)
        if (r & (1u << j)) out |= 1ull << (63 - j);
    return out;
}
// Each exponent is one below the distance wanted, to cancel the product's one-bit offset: 191 for
// 192, 127 for 128. The second pair adds 384, the three further blocks that a 64-byte step passes
// over.
constexpr std::uint64_t kFold128High = ReversedPowerModP(191), kFold128Low = ReversedPowerModP(127);
constexpr std::uint64_t kFold512High = ReversedPowerModP(575), kFold512Low = ReversedPowerModP(511);

// The low half of x holds the earlier bytes, thus the higher powers, so the low half of k must be
// the High constant.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// count >= 64.
__attribute__((target("pclmul,sse2"))) std::uint16_t Crc16Folded(std::uint16_t crc, const std::uint8_t* p,
                                                                  std::size_t count) {
    auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    count -= 64;
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
    while (count >= 64) {
        // Each lane folds onto its own place 64 bytes further on, so the four do not depend on
        // each other.
        x0 = _mm_xor_si128(Fold(x0, k512), load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
        p += 64;
        count -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
    // The lanes are joined oldest first, each step moving the value on by one 16-byte block.
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    while (count >= 16) {
        x = _mm_xor_si128(Fold(x, k128), load(p));
        p += 16;
        count -= 16;
    }
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    // x is congruent to everything folded so far and already contains the starting crc, so its
    // bytes run from 0. With 100 bytes, 64 fill the lanes, two single folds take 32 and the last 4
    // go through here.
    return Crc16Sliced(Crc16Sliced(0, rest, 16), p, count);
}

}  // namespace
#endif

std::uint16_t Crc16Update(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
#if defined(__x86_64__)
    // Crc16Folded uses instructions that not every x86-64 processor has, so it may run only after
    // this test; the 64-byte minimum is what it loads before its first count check.
    static const bool folding = __builtin_cpu_supports("pclmul");
    if (folding && count >= 64) return Crc16Folded(crc, bytes, count);
#endif
    return Crc16Sliced(crc, bytes, count);
}

}  // namespace modfuse
