/*
 * Checks how an image is opened and mapped: which offsets follow from the layout record, how the
 * chain of members is walked, closed up and searched, and which files are refused. ImageBuilder
 * makes images in memory, with 0xFF where nothing is put, and MakeImage turns them into a
 * BiosImage; the LoadImage tests go through files instead. LocateRegions has to come before a walk
 * along the chain, since ChainStart tells ReadMemberAt where to begin, and each entry's Next leads
 * on until End. Many cases sit one step on either side of a limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "image/layout.h"
#include "platform/files.h"
#include "support/image_builder.h"

namespace modfuse {
namespace {

using testing::ImageBuilder;
using testing::LayoutWords;
using testing::MakeImage;
using testing::Pattern;
using testing::StoredMember;

constexpr std::uint32_t k256K = 0x40000;
constexpr std::uint32_t k512K = 0x80000;

// Outside a large layout W8, W12 and W18 give pages counted from the window that holds the marker:
// the checksum block, the end of the area and the IMD area.
LayoutWords Words(std::uint16_t w8, std::uint16_t w12, std::uint16_t w18 = 0, std::uint16_t w6 = 0,
                  std::uint8_t flags = 0) {
    LayoutWords w;
    w.w6 = w6;
    w.w8 = w8;
    w.w12 = w12;
    w.w18 = w18;
    w.flags = flags;
    return w;
}

TEST(LocateRegions, MarkerInFirstWindowOfSmallImage) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000);
    // The marker lies in the window from 0x20000, so W8 gives 0x20000 + 0x1000 for the checksum
    // block; its low digit is no part of the page.
    b.Layout(0x2F010, Words(0x1001, 0xE000, 0x6000));  // low nibble of W8 set, but S < 0x50000
    b.PutU16(0x40000 - 0x1FA6, 0x5A);
    BiosImage image = MakeImage(b.bytes());
    EXPECT_TRUE(image.LayoutFound);
    EXPECT_EQ(image.M, 0x2F010u);
    EXPECT_EQ(image.WindowBase, 0x20000u);
    EXPECT_EQ(image.AreaEnd, 0x2E000u);
    EXPECT_FALSE(image.LargeLayout);
    EXPECT_EQ(image.ChecksumBlock, 0x21000u);
    EXPECT_EQ(image.ImdOffset, 0x26000u);
    EXPECT_FALSE(image.ImdFlag);
    // Without the IMD flag the checksum word has a fixed place below the end of the image; the
    // next test sets the flag, and the word moves to the IMD area.
    EXPECT_EQ(image.ChecksumWordOffset, k256K - 0x1FAC);
    EXPECT_EQ(image.SystemBiosStart, 0u);
    EXPECT_EQ(image.ChainStart, 0x10000u);
    EXPECT_EQ(image.NcpuSize, 0u);
    EXPECT_EQ(image.SpaceLimit(), 0x2E000u);
    EXPECT_EQ(image.LogoOptionByte, 0x5A);
}

TEST(LocateRegions, MarkerOnlyInSecondWindowTakesItsPagesFromThere) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000);
    // Counted from the first window, these words would give 0x22000, 0x2C000 and 0x25000 instead.
    b.Layout(0x38000, Words(0x2000, 0xC000, 0x5000, 0, 0x02));
    BiosImage image = MakeImage(b.bytes());
    EXPECT_EQ(image.WindowBase, 0x30000u);
    EXPECT_EQ(image.ChecksumBlock, 0x32000u);
    EXPECT_EQ(image.AreaEnd, 0x3C000u);
    EXPECT_TRUE(image.ImdFlag);
    EXPECT_EQ(image.ImdOffset, 0x35000u);
    EXPECT_EQ(image.ChecksumWordOffset, 0x35000u);
}

TEST(LocateRegions, LargeLayoutTakesChecksumBlockFromW6AndItsPage) {
    ImageBuilder b(k512K);
    b.SystemBios(0x100, 0x8000);  // found by the scan, not at offset 0
    // W6: bank 13, page 0x3000; the word at WindowBase + 0x3000 + 0x0A adds 0x0800.
    b.Layout(0x60100, Words(0x7001, 0xA000, 0x1234, 0x300D));
    // Worked through: 0x80000 - 0x100000 + 0xD0000 = 0x50000, and (0x0800 + 0x3000) AND 0xF000
    // leaves 0x3000, which gives 0x53000. The subtraction goes below zero on the way, so unsigned
    // wrap-around is part of the rule.
    b.PutU16(0x60000 + 0x3000 + 0x0A, 0x0800);
    BiosImage image = MakeImage(b.bytes());
    EXPECT_TRUE(image.LargeLayout);
    EXPECT_EQ(image.WindowBase, 0x60000u);
    // S - 1 MB + 13 * 64 KB + ((0x0800 + 0x3000) AND 0xF000), modulo 2^32.
    EXPECT_EQ(image.ChecksumBlock, 0x53000u);
    EXPECT_EQ(image.ImdOffset, 0x41230u);  // 4 * 64 KB + 0x1230, absolute
    EXPECT_EQ(image.AreaEnd, 0x6A000u);
    EXPECT_EQ(image.SystemBiosStart, 0x100u);
    // The System BIOS extent, a little over 0x8000, is raised to 64 KB and counted from the
    // module's own start at 0x100.
    EXPECT_EQ(image.ChainStart, 0x10100u);
}

TEST(LocateRegions, LargeImageWithoutLargeLayoutNibble) {
    ImageBuilder b(k512K);
    b.SystemBios(0, 0x8000);
    // W8 ends in 0 here, so size alone does not make a large layout; the test above has 0x7001,
    // and there W6 decides.
    b.Layout(0x70010, Words(0x7000, 0xB000, 0x4000));
    BiosImage image = MakeImage(b.bytes());
    EXPECT_FALSE(image.LargeLayout);
    EXPECT_EQ(image.WindowBase, 0x70000u);
    EXPECT_EQ(image.ChecksumBlock, 0x77000u);
    EXPECT_EQ(image.ImdOffset, 0x74000u);
    EXPECT_EQ(image.AreaEnd, 0x7B000u);
}

TEST(LocateRegions, SystemBiosExtentPlacesChainStart) {
    struct Case {
        std::uint32_t size, packed, expected;
    } cases[] = {
        {k256K, 0x8000, 0x10000},    // extent 0x8029, raised to 64 KB
        {k256K, 0x1A000, 0x1A029},   // HeaderSize 37 + PackedSize + 4
        {k512K, 0x8000, 0x10000},
        {k512K, 0x1A000, 0x1A029},
    };
    for (const Case& c : cases) {
        ImageBuilder b(c.size);
        // The header size is 25 plus the name's length, so 12 characters make 37 (0x25). Then
        // 0x1A000 + 0x25 + 4 = 0x1A029, while 0x8029 is below 64 KB and is raised to it.
        b.SystemBios(0, c.packed, "original.bin");  // 12-character name: HeaderSize 37
        BiosImage image = MakeImage(b.bytes());
        EXPECT_EQ(image.ChainStart, c.expected) << std::hex << c.size << " " << c.packed;
        EXPECT_EQ(image.SystemBiosStart, 0u);
    }
}

TEST(LocateRegions, SmallImageWithoutSystemBiosAtZero) {
    ImageBuilder b(k256K);
    b.Member(0, StoredMember("vga.rom", 0x4080, Pattern(0x100)));
    b.Layout(0x2F010, Words(0x1000, 0xE000));
    BiosImage image = MakeImage(b.bytes());
    EXPECT_EQ(image.ChainStart, 0u);
    EXPECT_EQ(image.AreaEnd, 0x20000u);  // S - 0x20000 replaces the marker's page
    EXPECT_EQ(image.SystemBiosStart, 0u);
}

TEST(LocateRegions, NoMarkerKeepsDefaults) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000);
    BiosImage image = MakeImage(b.bytes());
    EXPECT_FALSE(image.LayoutFound);
    // The default AreaEnd lies below ChainStart here; ChainStart does not depend on the marker and
    // is still worked out from the System BIOS.
    EXPECT_EQ(image.AreaEnd, 0xB000u);
    EXPECT_EQ(image.ChecksumBlock, 0u);
    EXPECT_FALSE(image.ImdFlag);
    EXPECT_FALSE(image.LargeLayout);
    EXPECT_EQ(image.ChainStart, 0x10000u);
}

TEST(LocateRegions, SystemBiosScanOfLargeImages) {
    struct Case {
        const char* what;
        std::uint32_t marker;  // where "-lh" (or "-LH") is placed
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"letter case ignored", 0x20002, "-LH", 0x20000},
        {"window offset 0 is not looked at", 0x10000, "-lh", 0x30000},
        {"window offset 1 is not looked at", 0x10001, "-lh", 0x30000},
        {"window offset 0xFFFD is not looked at", 0x1FFFD, "-lh", 0x30000},
        {"window offset 0xFFFC is", 0x1FFFC, "-lh", 0x1FFFA},
    };
    for (const Case& c : cases) {
        ImageBuilder b(k512K);
        // This module's method text is at 0x30002, window offset 2, the first offset looked at. A
        // hit means a module that starts two bytes earlier, so 0x1FFFC gives 0x1FFFA; a missed
        // marker makes the scan go on to this module.
        b.SystemBios(0x30000, 0x100);
        b.PutText(c.marker, c.text);
        BiosImage image = MakeImage(b.bytes());
        EXPECT_EQ(image.SystemBiosStart, c.expected) << c.what;
    }
}

TEST(LocateRegions, DamagedSystemBiosSizeLeavesAnEmptyChain) {
    ImageBuilder b(k512K);
    b.SystemBios(0x100, 0x100);
    // Offset 7 of a member holds PackedSize. Added up in 32 bits, this one would wrap and point
    // back into the image, where other bytes could pass for members; the start has to end up at or
    // past S instead.
    b.PutU32(0x100 + 7, 0xFFFFFFF0);
    BiosImage image = MakeImage(b.bytes());
    EXPECT_GE(image.ChainStart, image.S);
    EXPECT_TRUE(ReadMemberAt(image, image.ChainStart).End);
}

TEST(ReadNcpuSize, RecognisesTheTailOnlyWithItsZeroByte) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000);
    b.Layout(0x2F010, Words(0x1000, 0xE000));
    b.NcpuTail(0x2E000, Pattern(0x2000, 9));
    BiosImage good = MakeImage(b.bytes());
    EXPECT_EQ(good.NcpuSize, 0x2000u);
    // A 32-byte tail ends at AreaEnd and the block's own bytes lie below it, so the space limit is
    // 0x2E000 - 0x20 - 0x2000 = 0x2BFE0.
    EXPECT_EQ(good.SpaceLimit(), 0x2E000u - 32 - 0x2000);

    // One byte decides: once it is changed, the name alone does not count as a tail, and the space
    // up to AreaEnd reads as free.
    b.Fill(0x2E000 - 4, 1, 'X');  // the byte after "NCPUCODE.BIN"
    BiosImage bad = MakeImage(b.bytes());
    EXPECT_EQ(bad.NcpuSize, 0u);
    EXPECT_EQ(bad.SpaceLimit(), 0x2E000u);

    // A size that reaches below the image's start leaves no space at all.
    BiosImage huge = good;
    // In 32 bits 0x2E000 - 32 - 0xFFFFFF00 would wrap to 0x2E0E0, above AreaEnd, so the limit must
    // become 0.
    huge.NcpuSize = 0xFFFFFF00;
    EXPECT_EQ(huge.SpaceLimit(), 0u);
}

TEST(ReadMemberAt, NextMemberArithmetic) {
    ImageBuilder b(k256K);
    b.Member(0x10000, StoredMember("VGA.ROM", 0x4080, Pattern(0x1234)));  // HeaderSize 32
    BiosImage image = MakeImage(b.bytes(), false);
    ChainEntry e = ReadMemberAt(image, 0x10000);
    ASSERT_FALSE(e.End);
    EXPECT_EQ(e.Header.HeaderSize, 32);
    EXPECT_EQ(e.Header.PackedSize, 0x1234u);
    EXPECT_EQ(e.Header.TypeWord, 0x4080);
    EXPECT_EQ(e.Header.MemberName, "VGA.ROM");
    // The extent is HeaderSize + PackedSize + 3: 0x20 + 0x1234 + 3 = 0x1257. The System BIOS
    // extent above adds 4 instead.
    EXPECT_EQ(e.Extent, 0x1257u);
    EXPECT_EQ(e.Next, 0x11257u);
    EXPECT_TRUE(e.Inside);
    EXPECT_TRUE(ReadMemberAt(image, 0x11257).End);  // free space
}

// For a member at p the method text is at p + 2 and PackedSize at p + 7. So at S - 9 only two of
// the size's four bytes exist, and at S - 4 only two of the method's characters do. Capitals end
// the chain here, although the System BIOS scan ignores letter case.
TEST(ReadMemberAt, EndsOfTheChain) {
    const std::uint32_t S = 0x20000;
    struct Case {
        const char* what;
        std::uint32_t at;
        void (*damage)(ImageBuilder&, std::uint32_t);
    } cases[] = {
        {"free space", 0x100, [](ImageBuilder&, std::uint32_t) {}},
        {"all zero", 0x100, [](ImageBuilder& b, std::uint32_t p) { b.Fill(p, 64, 0); }},
        {"method in capitals", 0x100, [](ImageBuilder& b, std::uint32_t p) {
             b.Member(p, StoredMember("a.rom", 0x4080, Pattern(16)));
             b.PutText(p + 2, "-LH0-");
         }},
        {"PackedSize 0xFFFFFFFF", 0x100, [](ImageBuilder& b, std::uint32_t p) {
             b.Member(p, StoredMember("a.rom", 0x4080, Pattern(16)));
             // Erased bytes read as 0xFFFFFFFF, and that size ends the chain; 0xFFFFFFFE still
             // gives a member, as the next test shows.
             b.PutU32(p + 7, 0xFFFFFFFF);
         }},
        {"PackedSize cut by the end of the image", S - 9, [](ImageBuilder& b, std::uint32_t p) {
             b.PutText(p + 2, "-lh5-");
         }},
        {"method cut by the end of the image", S - 4, [](ImageBuilder& b, std::uint32_t p) {
             b.PutText(p + 2, "-l");
         }},
        {"past the end of the image", S + 10, [](ImageBuilder&, std::uint32_t) {}},
    };
    for (const Case& c : cases) {
        ImageBuilder b(S);
        c.damage(b, c.at);
        BiosImage image = MakeImage(b.bytes(), false);
        EXPECT_TRUE(ReadMemberAt(image, c.at).End) << c.what;
    }
}

TEST(ReadMemberAt, LongNamesAndMembersCutByTheImageEnd) {
    const std::uint32_t S = 0x20000;
    std::string longName(60, 'n');
    ImageBuilder b(S);
    b.Member(0x100, StoredMember(longName, 0x4012, Pattern(8)));
    // The name starts 22 bytes into a member, so 30 bytes leave room for 8 of its 60 characters.
    std::uint32_t cut = S - 30;
    b.Member(cut, StoredMember(longName, 0x4012, Pattern(8)));  // only 30 bytes fit
    BiosImage image = MakeImage(b.bytes(), false);

    ChainEntry whole = ReadMemberAt(image, 0x100);
    ASSERT_FALSE(whole.End);
    EXPECT_EQ(whole.Header.MemberName, longName);

    ChainEntry part = ReadMemberAt(image, cut);
    ASSERT_FALSE(part.End);
    EXPECT_EQ(part.Header.MemberName, std::string(8, 'n'));
    EXPECT_FALSE(part.Inside);

    // A PackedSize near 2^32 does not wrap the next position below p.
    ImageBuilder h(S);
    h.Member(0x100, StoredMember("a", 0x4012, Pattern(8)));
    // The extent is held at 0xFFFFFFFF instead of wrapping, and Next is wider than 32 bits: 0x100
    // + 0xFFFFFFFF = 0x1000000FF. With a wrapped value, a walk along the chain might never move
    // past the member.
    h.PutU32(0x100 + 7, 0xFFFFFFFE);
    BiosImage hostile = MakeImage(h.bytes(), false);
    ChainEntry e = ReadMemberAt(hostile, 0x100);
    ASSERT_FALSE(e.End);
    EXPECT_EQ(e.Extent, 0xFFFFFFFFu);
    EXPECT_GT(e.Next, 0xFFFFFFFFull);
    EXPECT_FALSE(e.Inside);
}

// The search starts at S - 0x1FFFF. The bounded form stops at S - 0x4004, the other goes on as
// long as the record's value still fits. That value is at record offset 11, so a record needs 11 +
// 4 = 15 bytes.
TEST(FindFreeAddress, BoundedLookupStopsBelowTheTop16K) {
    struct Case {
        std::uint32_t at;  // offset of "*BS1" below S
        bool bounded, unbounded;
    } cases[] = {
        {0x4003, false, true},
        {0x4004, true, true},
        {0x1FFFF, true, true},   // the first position looked at
        {0x20000, false, false}, // below it
        {15, false, true},       // the value's four bytes are the image's last
    };
    for (const Case& c : cases) {
        ImageBuilder b(k256K);
        b.Bs1(k256K - c.at, 0xFFFE0000);
        BiosImage image = MakeImage(b.bytes());
        std::optional<std::uint32_t> bounded = FindFreeAddress(image, true);
        std::optional<std::uint32_t> unbounded = FindFreeAddress(image, false);
        EXPECT_EQ(bounded.has_value(), c.bounded) << std::hex << c.at;
        EXPECT_EQ(unbounded.has_value(), c.unbounded) << std::hex << c.at;
        if (unbounded) {
            EXPECT_EQ(*unbounded, 0xFFFE0000u);
        }
    }
}

TEST(FindFreeAddress, NoneForZeroAllOnesAndCutValues) {
    for (std::uint32_t value : {0u, 0xFFFFFFFFu}) {
        ImageBuilder b(k256K);
        b.Bs1(0x30000, value);
        b.Bs1(0x31000, 0xFFFE0000);  // only the first match counts
        EXPECT_FALSE(FindFreeAddress(MakeImage(b.bytes()), false).has_value()) << value;
    }
    ImageBuilder cut(k256K);
    cut.PutText(k256K - 8, "*BS1");  // the value would lie past the end
    EXPECT_FALSE(FindFreeAddress(MakeImage(cut.bytes()), false).has_value());
    ImageBuilder small(0x20000);
    small.Bs1(1, 0xFFFF0000);  // a 128 KB image is searched from offset 1
    EXPECT_EQ(FindFreeAddress(MakeImage(small.bytes()), true).value_or(0), 0xFFFF0000u);
}

TEST(FindNcpuSizeAfterFree, ReadsTheTailAboveTheFreeAddress) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000);
    b.Layout(0x2F010, Words(0x1000, 0xE000));
    b.PutText(0x20000, "*ALIN16*");  // below the free address: not looked at
    b.PutU32(0x20008, 0x1111);
    b.NcpuTail(0x2E000, Pattern(0x800, 3));
    std::uint32_t blockStart = 0x2E000 - 32 - 0x800;
    // Unsigned wrap-around is meant here: 0x2D7E0 - 0x40000 = 0xFFFED7E0, the address counted from
    // the image's end modulo 2^32. The search for the tail begins at this address, so the size
    // 0x1111 placed below it must not come back.
    b.Bs1(0x38000, blockStart - k256K);
    BiosImage image = MakeImage(b.bytes());
    EXPECT_EQ(FindNcpuSizeAfterFree(image), 0x800u);

    ImageBuilder none(k256K);
    EXPECT_EQ(FindNcpuSizeAfterFree(MakeImage(none.bytes())), 0u);
    none.PutText(k256K - 10, "*ALIN16*");  // its size would lie past the end
    EXPECT_EQ(FindNcpuSizeAfterFree(MakeImage(none.bytes())), 0u);
}

TEST(CompactChain, RemovingTheFirstOfThreeMembers) {
    ImageBuilder b(k256K);
    Bytes m1 = StoredMember("one.rom", 0x4080, Pattern(0x300, 1));
    Bytes m2 = StoredMember("two.rom", 0x4086, Pattern(0x123, 2), 0, true);
    Bytes m3 = StoredMember("three.rom", 0x4000, Pattern(0x2001, 3));
    const std::uint32_t start = 0x10000, bound = 0x2E000;
    std::uint32_t second = b.Member(start, m1);
    std::uint32_t third = b.Member(second, m2);
    std::uint32_t end = b.Member(third, m3);
    b.Fill(bound, 0x100, 0x11);  // above the bound: must stay
    BiosImage image = MakeImage(b.bytes(), false);
    const Bytes before = image.Data;
    const std::uint32_t gap = second - start;

    CompactChain(image, start, gap, bound);
    EXPECT_TRUE(image.Changed);
    const std::uint32_t len23 = end - second;
    EXPECT_TRUE(std::equal(before.begin() + second, before.begin() + end, image.Data.begin() + start));
    // The freed bytes must turn to 0xFF: leftovers of the old last member could be read as one
    // more chain entry, and the final check for End relies on this.
    for (std::uint32_t i = start + len23; i < bound; ++i) ASSERT_EQ(image.Data[i], 0xFF) << std::hex << i;
    for (std::uint32_t i = bound; i < bound + 0x100; ++i) ASSERT_EQ(image.Data[i], 0x11);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, image.Data.begin()));

    ChainEntry a = ReadMemberAt(image, start);
    ASSERT_FALSE(a.End);
    EXPECT_EQ(a.Header.MemberName, "two.rom");
    ChainEntry c = ReadMemberAt(image, static_cast<std::uint32_t>(a.Next));
    ASSERT_FALSE(c.End);
    EXPECT_EQ(c.Header.MemberName, "three.rom");
    EXPECT_TRUE(ReadMemberAt(image, static_cast<std::uint32_t>(c.Next)).End);
}

TEST(CompactChain, StaysInsideTheBoundAndTheImage) {
    // The last member claims more bytes than lie below the bound: it is moved
    // only up to the bound, and a bound past the image is clipped to it.
    ImageBuilder b(0x20000);
    Bytes m1 = StoredMember("one.rom", 0x4080, Pattern(0x100, 1));
    Bytes m2 = StoredMember("two.rom", 0x4080, Pattern(0x100, 2));
    std::uint32_t second = b.Member(0x1000, m1);
    b.Member(second, m2);
    b.PutU32(second + 7, 0x7FFFFFFF);
    b.Fill(0x1F000, 0x1000, 0x22);
    // The second bound lies past the image and has to be clipped to S = 0x20000. In both rounds
    // the bytes below the limit move down by the gap, so the last gap bytes before the limit
    // become 0xFF.
    for (std::uint32_t bound : {0x1F000u, 0xFFFFFFF0u}) {
        BiosImage image = MakeImage(b.bytes(), false);
        CompactChain(image, 0x1000, second - 0x1000, bound);
        std::uint32_t limit = std::min<std::uint32_t>(bound, image.S);
        EXPECT_EQ(image.Data[0x1000 + 2], '-');
        for (std::uint32_t i = limit - (second - 0x1000); i < limit; ++i) ASSERT_EQ(image.Data[i], 0xFF);
        if (bound == 0x1F000u) {
            EXPECT_EQ(image.Data[0x1F000], 0x22);
        }
        EXPECT_EQ(image.Data.size(), 0x20000u);
    }
}

TEST(FindBlockSignature, SearchingAndTesting) {
    const std::uint32_t S = k256K, base = S - 0x20000;
    ImageBuilder b(S);
    b.BtBkVgaRom(base);  // block 0
    b.BtVga(base + 16 * 0x123, 0, 0);
    b.Fill(base + 16 * 0x124, 2, 0);
    // The testing form asks whether 55 AA, the start of an option ROM, stands in the block after
    // the signature.
    b.PutU16(base + 16 * 0x124, 0xAA55);
    b.PutText(base + 0x40 + 8, "NotOnABlock");
    BiosImage image = MakeImage(b.bytes());
    // Blocks are 16 bytes, counted from base, and the result is the offset of the block after the
    // match: block 0 gives 16, block 0x123 gives 16 * 0x124.
    EXPECT_EQ(FindBlockSignature(image, base, "BtBkVgaRom"), 16u);
    EXPECT_EQ(FindBlockSignature(image, base, "*BT-VGA*"), 16u * 0x124);
    EXPECT_EQ(FindBlockSignature(image, base, "NotOnABlock"), kNoSignature);
    EXPECT_EQ(FindBlockSignature(image, base, "Nowhere"), kNoSignature);
    EXPECT_TRUE(TestBlockSignature(image, base, "*BT-VGA*"));
    EXPECT_FALSE(TestBlockSignature(image, base, "BtBkVgaRom"));  // block 1 is 0xFF
    EXPECT_FALSE(TestBlockSignature(image, base, "Nowhere"));

    // Nothing matched: the testing mode looks at base + 0x1E010.
    b.PutU16(base + 0x1E010, 0xAA55);
    EXPECT_TRUE(TestBlockSignature(MakeImage(b.bytes()), base, "Nowhere"));

    // The last block looked at is k = 0x1E00; a match there reads as none.
    ImageBuilder last(S);
    // 0x1E00 * 16 + 16 = 0x1E010, the very offset the testing form falls back on when nothing
    // matches.
    last.BtVga(base + 0x1E000, 0, 0);
    EXPECT_EQ(FindBlockSignature(MakeImage(last.bytes()), base, "*BT-VGA*"), 0x1E010u);
    ImageBuilder beyond(S);
    beyond.BtVga(base + 0x1E010, 0, 0);
    EXPECT_EQ(FindBlockSignature(MakeImage(beyond.bytes()), base, "*BT-VGA*"), kNoSignature);
    // A base near the end reads nothing past it.
    EXPECT_EQ(FindBlockSignature(MakeImage(beyond.bytes()), S - 8, "*BT-VGA*"), kNoSignature);
    EXPECT_FALSE(TestBlockSignature(MakeImage(beyond.bytes()), S - 8, "*BT-VGA*"));
}

TEST(FindLayoutMarker, WindowEdges) {
    const std::uint32_t S = k256K;
    // The marker has six characters, yet the last start looked at is window offset 0xFFF9, one
    // before the last that would fit, 0xFFFA.
    struct Case {
        std::uint32_t at;
        bool found;
        std::uint32_t base;
    } cases[] = {
        {0x20000, true, 0x20000},
        {0x2FFF9, true, 0x20000},   // the last offset looked at in a window
        {0x2FFFA, false, 0},        // begins too close to the window's end
        {0x2FFFD, false, 0},        // runs into the second window
        {0x30000, true, 0x30000},
        {0x3FFF9, true, 0x30000},
        {0x3FFFA, false, 0},        // the image's last six bytes
        {0x1FFF0, false, 0},        // below the windows
    };
    for (const Case& c : cases) {
        ImageBuilder b(S);
        b.PutText(c.at, "*BBSS*");
        BiosImage image = MakeImage(b.bytes(), false);
        LayoutMarker m = FindLayoutMarker(image);
        EXPECT_EQ(m.Found, c.found) << std::hex << c.at;
        if (c.found) {
            EXPECT_EQ(m.M, c.at);
            EXPECT_EQ(m.WindowBase, c.base);
        }
        // A marker at 0x3FFF9 leaves a single byte behind it, so the layout words would lie past
        // the image and must not be fetched from memory there.
        LocateRegions(image);  // words past the end read as 0
    }
    ImageBuilder lower(S);
    // Unlike the System BIOS scan, this search minds letter case.
    lower.PutText(0x20000, "*bbss*");
    EXPECT_FALSE(FindLayoutMarker(MakeImage(lower.bytes(), false)).Found);
}

class LoadImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("layout_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(LoadImageTest, RefusesWhatIsNoSystemBiosImage) {
    // Pattern bytes could spell -lh by chance; without a hyphen to start it, the refusal must come
    // from the missing module.
    Bytes noModule = Pattern(0x20000, 3);
    for (std::size_t i = 0; i + 2 < noModule.size(); ++i)
        if (noModule[i] == '-') noModule[i] = '+';  // no "-lh" anywhere
    struct Case {
        const char* file;
        Bytes bytes;
        const char* why;  // the message after the file's name
    } cases[] = {
        {"empty.bin", Bytes{}, " is not a System BIOS image: it is shorter than 128 KB"},
        {"short.bin", ImageBuilder(0x1FFFF).bytes(), " is not a System BIOS image: it is shorter than 128 KB"},
        // A failed chip read: erased or all zero, of every dump size.
        {"blank128.bin", ImageBuilder(0x20000).bytes(), " is erased: every byte is FFh (a blank chip, or a read that failed)"},
        {"blank256.bin", ImageBuilder(0x40000).bytes(), " is erased: every byte is FFh (a blank chip, or a read that failed)"},
        {"blank300.bin", ImageBuilder(300 * 1024).bytes(), " is erased: every byte is FFh (a blank chip, or a read that failed)"},
        {"blank320.bin", ImageBuilder(0x50000).bytes(), " is erased: every byte is FFh (a blank chip, or a read that failed)"},
        {"zero.bin", Bytes(0x80000, 0), " is erased: every byte is 00h (a blank chip, or a read that failed)"},
        {"same.bin", Bytes(0x20000, 0x5A), " is blank: every byte is 5Ah (a read that failed)"},
        {"random.bin", noModule, " is not a System BIOS image: it holds no compressed module"},
    };
    // The order of the checks shows in the messages: short.bin is blank as well but is called too
    // short, and blank300.bin is called erased, with no word about its odd size.
    for (const Case& c : cases) {
        std::string path = Path(c.file);
        ASSERT_TRUE(WriteWholeFile(path, ByteView(c.bytes)));
        BiosImage image;
        std::string message;
        EXPECT_EQ(LoadImage(path, image, message), OpenImageResult::kRefused) << c.file;
        EXPECT_EQ(message, path + c.why);
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(path, after));
        EXPECT_EQ(after, c.bytes) << c.file;
    }
}

TEST_F(LoadImageTest, RefusesImagesBeyond32BitOffsetsWithoutReadingThem) {
    std::string path = Path("huge.bin");
    ASSERT_TRUE(WriteWholeFile(path, ByteView(Bytes{})));
    // 2^32 is the first length that no longer fits 32 bits; the empty Data afterwards shows that
    // the size is checked before the contents are read.
    std::filesystem::resize_file(path, 0x100000000ull);  // sparse: nothing is written
    BiosImage image;
    std::string message;
    EXPECT_EQ(LoadImage(path, image, message), OpenImageResult::kRefused);
    EXPECT_EQ(message, path + " is not a System BIOS image: it is 4 GB or larger");
    EXPECT_TRUE(image.Data.empty());
    EXPECT_EQ(std::filesystem::file_size(path), 0x100000000ull);
}

TEST_F(LoadImageTest, OpensUsableImages) {
    struct Case {
        const char* file;
        Bytes bytes;
        const char* note;  // what opening says of its size
    } cases[] = {
        {"small.bin", ImageBuilder(0x20000).PutText(0x10, "-lh5-").bytes(), ""},
        {"large.bin", ImageBuilder(0x80000).PutText(0x4FFF0, "-Lh").bytes(), ""},
        {"odd.bin", ImageBuilder(300 * 1024).PutText(0x10, "-lh5-").bytes(),
         " is 300 KB: flash dumps are a power of two; a header or a cut read?"},
        {"cut.bin", ImageBuilder(0x20001).PutText(0x10, "-lh5-").bytes(),
         " is 131073 bytes: flash dumps are a power of two; a header or a cut read?"},
    };
    // An odd size only leaves a note in OpenNote and the image still opens. 300 * 1024 bytes are
    // told in KB, while 0x20001 is no whole number of KB and is told in bytes.
    for (const Case& c : cases) {
        std::string path = Path(c.file);
        ASSERT_TRUE(WriteWholeFile(path, ByteView(c.bytes)));
        BiosImage image;
        std::string message;
        EXPECT_EQ(LoadImage(path, image, message), OpenImageResult::kOpened) << c.file;
        EXPECT_EQ(message, "");
        EXPECT_EQ(image.OpenNote, *c.note ? path + c.note : "") << c.file;
        EXPECT_EQ(image.S, c.bytes.size());
        EXPECT_EQ(image.Data, c.bytes);
        EXPECT_EQ(image.Name, path);
        EXPECT_FALSE(image.Changed);
    }
    BiosImage image;
    std::string message;
    EXPECT_EQ(LoadImage(Path("missing.bin"), image, message), OpenImageResult::kNotFound);
}

TEST_F(LoadImageTest, FileLength) {
    std::string path = Path("f.bin");
    ASSERT_TRUE(WriteWholeFile(path, ByteView(Pattern(1234))));
    EXPECT_EQ(FileLength(path), 1234u);
    // A missing file gives length 0, so this result alone does not tell it from an empty one.
    EXPECT_EQ(FileLength(Path("none.bin")), 0u);
}

}  // namespace
}  // namespace modfuse
