#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/mib.h"
#include "payload_fixtures.h"

namespace modfuse {
namespace {

const Bytes kHeader = {'-', 'M', 'I', 'B', '-', 0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00};

Bytes Pack(const std::string& text) {
    return PackMibBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes Doc(std::uint16_t table, std::uint16_t end, const std::string& body) {
    Bytes b = kHeader;
    b.push_back(static_cast<std::uint8_t>(table)), b.push_back(static_cast<std::uint8_t>(table >> 8));
    b.push_back(static_cast<std::uint8_t>(end)), b.push_back(static_cast<std::uint8_t>(end >> 8));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct SmallCase {
    const char* name;
    std::string text;
    Bytes want;
};

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(MibPacker, SmallDocumentsByteForByte) {
    const SmallCase cases[] = {
        {"line with feed", "AB\n", Doc(26, 28, "AB" + Zeros(2) + std::string("\x16\x00", 2))},
        {"no line feed", "AB", Doc(25, 25, "AB" + Zeros(1))},
        {"empty", "", Doc(22, 22, "")},
        {"tab at line start", "\tX\n", Doc(32, 34, "        X" + Zeros(1) + std::string("\x16\x00", 2))},
        {"tab inside a line", "ABC\tD\n", Doc(32, 34, "ABC     D" + Zeros(1) + std::string("\x16\x00", 2))},
        {"80 characters", std::string(80, 'A') + "\n",
         Doc(106, 110, std::string(78, 'A') + Zeros(2) + "AA" + Zeros(2) + std::string("\x16\x00\x66\x00", 4))},
        {"200 characters", std::string(200, 'c') + "\n",
         Doc(228, 234,
             std::string(78, 'c') + Zeros(2) + std::string(78, 'c') + Zeros(2) + std::string(44, 'c') + Zeros(2) +
                 std::string("\x16\x00\x66\x00\xB6\x00", 6))},
        {"DOS line ends", "AB\r\nC\r\n",
         Doc(30, 34, "AB\r" + Zeros(1) + "C\r" + Zeros(2) + std::string("\x16\x00\x1A\x00", 4))},
        {"0xFF ends the text", "AB\xFF" "CD\n", Doc(25, 25, "AB" + Zeros(1))},
        {"empty lines", "\n\n", Doc(26, 30, Zeros(4) + std::string("\x16\x00\x18\x00", 4))},
        {"last line unlisted", "A\nB", Doc(26, 28, std::string("A\0B\0\x16\x00", 6))},
        {"ends in a tab", "A\t", Doc(31, 31, "A       " + Zeros(1))},
        {"zero byte in the text", std::string("A\0", 2), Doc(24, 24, std::string("A\0", 2))},
    };
    for (const SmallCase& c : cases) EXPECT_EQ(Pack(c.text), c.want) << c.name;
}

TEST(MibPacker, TabThatWrapsCarriesItsSpacesOver) {
    // Column 76: the tab's four spaces are two at the end of the line and two
    // at the start of the next one.
    Bytes d = Pack(std::string(76, 'x') + "\tY\n");
    std::string body(d.begin() + 22, d.end());
    EXPECT_EQ(body.substr(0, 82), std::string(76, 'x') + "  " + Zeros(2) + "  ");
    EXPECT_EQ(body[82], 'Y');
}

// Reads a document back the way the BIOS does and checks its invariants:
// every listed line starts at an even offset named exactly by its entry, the
// byte at 0xFFFF holds no character, and the header fields name the table
// and the end.
std::vector<std::string> ReadLines(const Bytes& d) {
    std::vector<std::string> lines;
    EXPECT_GE(d.size(), 22u);
    auto field = [&](std::size_t at) { return static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8)); };
    auto decode = [](std::uint32_t f) { return (f & 1) ? 0x10000 + (f & ~1u) : f; };
    std::uint32_t table = field(18), end = field(20);
    if (d.size() > 0x10000) {
        table = decode(table);
        if (table >= 0x10000) end = decode(end);
        else EXPECT_EQ(end & 1, 0u);
    }
    EXPECT_EQ(end, d.size());
    EXPECT_EQ((end - table) % 2, 0u);
    if (d.size() > 0xFFFF) {
        EXPECT_EQ(d[0xFFFF], 0);
    }
    for (std::uint32_t at = table; at + 1 < end; at += 2) {
        std::uint32_t f = field(at);
        std::uint32_t start = decode(f);
        EXPECT_EQ(start % 2, 0u);
        EXPECT_LT(start, table);
        std::string line;
        for (std::uint32_t p = start; p < table && d[p] != 0; ++p) {
            line.push_back(static_cast<char>(d[p]));
            if (p == 0xFFFE && d[0xFFFF] == 0) p = 0xFFFF;  // the line goes on at 0x10000
        }
        lines.push_back(line);
    }
    return lines;
}

// Lines of 76 characters take 78 bytes each: after k of them the next line
// starts at 22 + 78k.
std::string Filler(std::size_t lines) {
    std::string t;
    for (std::size_t i = 0; i < lines; ++i) t += std::string(76, static_cast<char>('a' + i % 26)) + "\n";
    return t;
}

struct BoundaryCase {
    const char* name;
    std::string tail;  // text after the filler, whose next line starts at 0xFFB8
    std::uint32_t lastStart;
};

TEST(MibPacker, LayoutAroundTheSixtyFourKilobyteBoundary) {
    const std::string filler = Filler(839);
    ASSERT_EQ(22 + 78 * 839, 0xFFB8);
    const BoundaryCase cases[] = {
        // The line feed's two zero bytes fill 0xFFFE and 0xFFFF.
        {"zeros at 0xFFFE and 0xFFFF", std::string(70, 'p') + "\nq\n", 0x10000},
        // The line would end at 0xFFFF: the zero there is followed by the
        // line's end at 0x10000 and an alignment byte.
        {"line end at 0xFFFF", std::string(71, 'p') + "\nq\n", 0x10002},
        // A character would land on 0xFFFF: it moves to 0x10000.
        {"character at 0xFFFF", std::string(72, 'p') + "\nq\n", 0x10002},
        // A wrap whose zero bytes fill 0xFFFE and 0xFFFF (the long line starts at 0xFFB0).
        {"wrap", "", 0x10000},
    };
    for (const BoundaryCase& c : cases) {
        std::string text = filler + c.tail;
        std::string longLine;
        if (std::string(c.name) == "wrap") {
            text = Filler(838) + std::string(68, 'r') + "\n" + std::string(80, 'w') + "\n";
            ASSERT_EQ(22 + 78 * 838 + 70, 0xFFB0);
        }
        Bytes d = Pack(text);
        std::vector<std::string> lines = ReadLines(d);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(d[0xFFFF], 0) << c.name;
        // The last entry names the line after the boundary, with the high-half flag.
        ASSERT_EQ(d[18] & 1, 1) << c.name;
        std::uint32_t table = 0x10000 + ((d[18] | (d[19] << 8)) & ~1);
        std::uint32_t lastField = d[table + 2 * (lines.size() - 1)] | (d[table + 2 * (lines.size() - 1) + 1] << 8);
        EXPECT_EQ(lastField, (c.lastStart & 0xFFFF) | 1) << c.name;
        if (std::string(c.name) == "wrap") {
            EXPECT_EQ(lines[lines.size() - 2], std::string(78, 'w'));
            EXPECT_EQ(lines.back(), "ww");
        } else {
            EXPECT_EQ(lines[lines.size() - 2], c.tail.substr(0, c.tail.find('\n'))) << c.name;
            EXPECT_EQ(lines.back(), "q") << c.name;
        }
    }
}

TEST(MibPacker, TableIsKeptInOneHalfAndEvenInTheHighHalf) {
    // The text ends at 0xFFB8; its 839 entries would run across 0x10000, so
    // the table starts at 0x10000.
    Bytes d = Pack(Filler(839));
    ASSERT_EQ(d.size(), 0x10000u + 2 * 839);
    EXPECT_EQ(d[18] | (d[19] << 8), 0x0001);
    EXPECT_EQ(d[20] | (d[21] << 8), (2 * 839) | 1);
    EXPECT_EQ(ReadLines(d).size(), 839u);
    for (std::size_t i = 0xFFB8; i < 0x10000; ++i) ASSERT_EQ(d[i], 0);

    // A last line without a line feed ends at an odd offset past 0x10000:
    // one zero byte puts the table on an even offset.
    d = Pack(Filler(839) + std::string(70, 'p') + "\nAB");
    ASSERT_EQ(d.size(), 0x10004u + 2 * 840);
    EXPECT_EQ(d[0x10000], 'A');
    EXPECT_EQ(d[0x10002], 0);
    EXPECT_EQ(d[0x10003], 0);
    EXPECT_EQ(d[18] | (d[19] << 8), 0x0005);
    EXPECT_EQ(ReadLines(d).size(), 840u);

    // The same with the last line's end at 0xFFFF: it moves to 0x10000.
    d = Pack(Filler(839) + std::string(71, 'p'));
    ASSERT_EQ(d.size(), 0x10002u + 2 * 839);
    EXPECT_EQ(Bytes(d.begin() + 0xFFFE, d.begin() + 0x10002), (Bytes{'p', 0, 0, 0}));
    EXPECT_EQ(d[18] | (d[19] << 8), 0x0003);
}

std::string MixedText(std::size_t bytes) {
    std::string t;
    std::uint32_t seed = 7;
    while (t.size() < bytes) {
        seed = seed * 1103515245 + 12345;
        std::size_t len = (seed >> 16) % 200;
        for (std::size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245 + 12345;
            std::uint32_t r = (seed >> 16) % 64;
            t.push_back(r == 0 ? '\t' : static_cast<char>('!' + r));
        }
        t.push_back('\n');
    }
    return t;
}

// The lines the reader should see: tabs expanded, input lines cut at 78.
std::vector<std::string> Expected(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char ch : text) {
        if (ch == '\n') {
            lines.emplace_back();
            continue;
        }
        std::size_t n = ch == '\t' ? 8 - lines.back().size() % 8 : 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (lines.back().size() == 78) lines.emplace_back();
            lines.back().push_back(ch == '\t' ? ' ' : ch);
        }
    }
    return lines;
}

TEST(MibPacker, TextOverSixtyFourKilobytes) {
    std::string text = MixedText(100000);
    Bytes d = Pack(text);
    ASSERT_GT(d.size(), 0x10000u);
    std::vector<std::string> got = ReadLines(d);
    std::vector<std::string> want = Expected(text);
    want.pop_back();  // the empty line after the last line feed is not listed
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
    EXPECT_EQ(d[18] & 1, 1);
    EXPECT_EQ(d[20] & 1, 1);
}

TEST(MibPacker, TextOverOneHundredTwentyEightKilobytesIsCut) {
    std::string text = MixedText(300000);
    Bytes d = Pack(text);
    EXPECT_GE(d.size(), 0x20000u - 2);
    EXPECT_LE(d.size(), 0x20000u + 12);
    std::vector<std::string> got = ReadLines(d);
    std::vector<std::string> want = Expected(text);
    ASSERT_LT(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
}

TEST(MibPacker, TableHoldsAtMostSixteenThousandLines) {
    Bytes full = Pack(std::string(16384, '\n'));
    std::vector<std::string> lines = ReadLines(full);
    ASSERT_EQ(lines.size(), 16384u);
    // Lines past the limit are cut off like text past 128 KB.
    EXPECT_EQ(Pack(std::string(20000, '\n')), full);
    EXPECT_EQ(Pack(std::string(16384, '\n') + "more"), full);
    EXPECT_EQ(ReadLines(Pack(std::string(16383, '\n') + "X\n")).size(), 16384u);
}

class MibFile : public testing::InTempDir {};

TEST_F(MibFile, WritesTheDocument) {
    Write("doc.txt", Bytes{'A', 'B', '\n'});
    PackMibDocument("doc.txt", "TavikMIB.doc");
    EXPECT_EQ(Read("TavikMIB.doc"), Pack("AB\n"));
    Write("TavikMIB.doc", Bytes(100, 7));  // an old document is replaced
    PackMibDocument("doc.txt", "TavikMIB.doc");
    EXPECT_EQ(Read("TavikMIB.doc").size(), 28u);
}

}  // namespace
}  // namespace modfuse
