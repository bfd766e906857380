/*
 * Checks the CRC-16 routine, the member header writer and reader, and the type text parser against
 * fixed bytes and values. The header tests build a MemberHeader, encode it, and then inspect the
 * bytes, read them back, or damage them first. The reader works from a position owned by the
 * caller: it returns false where there is no member and throws CodecError on a damaged or cut
 * header.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lzh/codec_error.h"
#include "lzh/header.h"

namespace modfuse {
namespace {

TEST(Crc16, KnownValues) {
    const char* text = "123456789";
    EXPECT_EQ(Crc16Update(0, reinterpret_cast<const std::uint8_t*>(text), 9), 0xBB3D);
    // With length 0 the pointer must not be read, and the starting value comes back.
    EXPECT_EQ(Crc16Update(0, nullptr, 0), 0);
}

// The many-bytes-at-a-time path agrees with the byte-by-byte definition for
// every length and alignment, and an update in two pieces with one in one.
TEST(Crc16, SlicedPathAgreesWithTheTable) {
    std::uint8_t data[300];
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const std::uint16_t* table = Crc16Table();
    // Starts 0 to 16 cover every alignment modulo 16, and one more.
    for (std::size_t start = 0; start < 17; ++start) {
        std::uint16_t bytewise = 0x1D0F;
        for (std::size_t n = 0; start + n <= 280; ++n) {
            // Compare before folding in the next byte: at this point bytewise covers exactly the
            // first n bytes, beginning with none.
            ASSERT_EQ(Crc16Update(0x1D0F, data + start, n), bytewise) << start << " " << n;
            bytewise = static_cast<std::uint16_t>((bytewise >> 8) ^ table[(bytewise ^ data[start + n]) & 0xFF]);
        }
    }
    // A long run, from several starting values.
    std::vector<std::uint8_t> big(100003);
    for (auto& b : big) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::uint16_t init : {0x0000, 0xFFFF, 0x8001}) {
        std::uint16_t bytewise = init;
        for (std::uint8_t b : big) bytewise = static_cast<std::uint16_t>((bytewise >> 8) ^ table[(bytewise ^ b) & 0xFF]);
        EXPECT_EQ(Crc16Update(init, big.data(), big.size()), bytewise) << init;
    }
    // Cuts run 0, 7, ... 294, so the first piece may be empty and the last cut leaves 6 bytes.
    for (std::size_t cut = 0; cut <= sizeof data; cut += 7)
        EXPECT_EQ(Crc16Update(Crc16Update(0, data, cut), data + cut, sizeof data - cut), Crc16Update(0, data, sizeof data));
}

TEST(MemberHeader, SevenByteNameLayout) {
    MemberHeader h;
    h.MemberName = "VGA.ROM";
    h.PackedSize = 0x1234;
    h.OriginalSize = 0x5678;
    TypeWords t = ParseTypeText("4027:0");
    h.TypeWord = t.TypeWord;
    h.TypeSuffix = t.TypeSuffix;
    h.DataCrc = 0xBEEF;
    Bytes b = EncodeMemberHeader(h);
    // 27 bytes plus the 7 of the name. The size byte holds 32 because it leaves out itself and the
    // sum byte.
    ASSERT_EQ(b.size(), 34u);
    EXPECT_EQ(b[0], 32);
    EXPECT_EQ(b[15], 0x00);
    EXPECT_EQ(b[16], 0x00);
    // Words are stored low byte first: 0x4027 becomes 0x27, 0x40.
    EXPECT_EQ(b[17], 0x27);
    EXPECT_EQ(b[18], 0x40);
    EXPECT_EQ(b[29], 0xEF);
    EXPECT_EQ(b[30], 0xBE);
    EXPECT_EQ(b[31], 0x20);
    EXPECT_EQ(b[32], 0);
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(b[1], HeaderSum(b.data() + 2, 32));

    std::size_t pos = 0;
    MemberHeader back;
    ASSERT_TRUE(ReadMemberHeader(ByteView(b), pos, back));
    EXPECT_EQ(pos, 34u);
    EXPECT_EQ(back.MemberName, "VGA.ROM");
    EXPECT_EQ(back.DataCrc, 0xBEEF);
    EXPECT_EQ(back.PackedSize, 0x1234u);
    EXPECT_EQ(back.OriginalSize, 0x5678u);
}

TEST(MemberHeader, AnyChangedByteFailsTheSum) {
    MemberHeader h;
    h.MemberName = "a.bin";
    Bytes good = EncodeMemberHeader(h);
    // Offsets 0 and 1 are the size and the sum itself, so the covered bytes start at 2.
    for (std::size_t i = 2; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        std::size_t pos = 0;
        MemberHeader out;
        EXPECT_THROW(ReadMemberHeader(ByteView(bad), pos, out), CodecError) << "offset " << i;
    }
}

TEST(MemberHeader, ZeroSizeMeansNoMemberAndTruncationIsFatal) {
    Bytes none = {0, 1, 2, 3};
    std::size_t pos = 0;
    MemberHeader out;
    EXPECT_FALSE(ReadMemberHeader(ByteView(none), pos, out));

    MemberHeader h;
    h.MemberName = "x";
    Bytes b = EncodeMemberHeader(h);
    // The size byte still promises the full header, but the last byte is gone.
    b.resize(b.size() - 1);
    pos = 0;
    EXPECT_THROW(ReadMemberHeader(ByteView(b), pos, out), CodecError);
}

TEST(MemberHeader, NameOver230BytesIsRefused) {
    MemberHeader h;
    h.MemberName.assign(230, 'n');
    // 230 + 27 = 257, which puts 255 in the size byte, its largest value; one more name byte would
    // not fit.
    EXPECT_EQ(EncodeMemberHeader(h).size(), 257u);
    h.MemberName.assign(231, 'n');
    EXPECT_THROW(EncodeMemberHeader(h), CodecError);
}

TEST(ParseTypeText, Table) {
    // Digits are hexadecimal and only the low 16 bits stay, so 12345 gives 0x2345. A bad digit
    // counts as zero, as in 40G0. Without a colon the number is the suffix; with two colons the
    // last two numbers remain.
    struct Case {
        const char* text;
        std::uint16_t word, suffix;
    } cases[] = {
        {"4027:0", 0x4027, 0}, {"8000:0", 0x8000, 0}, {"40G0:0", 0x4000, 0}, {"12345:0", 0x2345, 0},
        {"ab:cd", 0x00AB, 0x00CD}, {"1:2:3", 2, 3}, {"", 0, 0}, {"4080", 0, 0x4080}, {"40b0:0", 0x40B0, 0},
    };
    for (const Case& c : cases) {
        TypeWords t = ParseTypeText(c.text);
        EXPECT_EQ(t.TypeWord, c.word) << c.text;
        EXPECT_EQ(t.TypeSuffix, c.suffix) << c.text;
    }
}

}  // namespace
}  // namespace modfuse
