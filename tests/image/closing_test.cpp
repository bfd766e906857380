/*
 * Checks ClosingPass, which brings an image's checksums back in line after components have
 * changed. A test builds an image in memory, opens it, in some cases adds a component, then runs
 * the pass through Close and compares bytes, sums and console text. Order matters: a snapshot
 * taken after the add and before the pass shows what the pass alone wrote. The add and the pass
 * share one DriverState, which carries a pending free address from the first to the second.
 */
#include "image/closing.h"

#include <gtest/gtest.h>

#include "image/add.h"
#include "image/add_fixture.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

constexpr std::uint32_t kCb = 0x2E000;   // checksum block of the standard image
constexpr std::uint32_t kImd = 0x2F000;  // its IMD area
// 0x3E054 is the place of the image checksum word while the layout does not flag an IMD area; with
// the flag the word moves to the start of that area.
constexpr std::uint32_t kPlainWord = 0x40000 - 0x1FAC;

CapturedOutput Close(BiosImage& image, DriverState& state) {
    BeginCapture();
    ClosingPass(image, state);
    return EndCapture();
}

ImageShape WithImd() {
    ImageShape shape;
    shape.words.flags = 0x02;
    return shape;
}

// Adds a small logo member to the image, as an add pass would.
void AddLogo(BiosImage& image, DriverState& state) {
    ASSERT_TRUE(WriteWholeFile("bios.rom", ByteView(StoredMember("logo.bmp", 0x4000, Pattern(0x321, 8), 0, true))));
    AddInput in;
    in.OptionIndex = 5;
    in.NewType = 0x4000;
    EXPECT_TRUE(ReadWholeFile("bios.rom", in.Payload));
    in.RomFileName = "logo.bmp";
    BeginCapture();
    ASSERT_EQ(AddComponent(image, state, in), AddResult::kPlaced);
    EndCapture();
}

class ClosingTest : public ScratchDirTest {
protected:
    // The base class goes first, because the tests use files by relative name. GTEST_SKIP in SetUp
    // keeps the test body from running.
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (!LayoutAvailable()) GTEST_SKIP() << "image layout not in this build";
    }
    DriverState state_ = StateFor(5, 0x4000, "4000:0");
};

TEST_F(ClosingTest, AfterAnAddTheSumsHoldAndOnlyTheChecksumsChange) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x400, 3))});
    b.Fill(kCb + 0xFFE, 2, 0x5A);
    BiosImage image = Open(b.bytes());
    AddLogo(image, state_);
    Bytes added = image.Data;

    CapturedOutput out = Close(image, state_);
    EXPECT_EQ(out.con, "");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(WordSumOf(image.Data), 0);
    ExpectChecksumByte(image);
    std::uint8_t s = image.Data[kCb + 0xFFE];
    // The second byte moves by as much as the first: old second + new first - old first. With both
    // filled with 0x5A this comes down to s itself.
    EXPECT_EQ(image.Data[kCb + 0xFFF], static_cast<std::uint8_t>(0x5A + s - 0x5A));
    // Apart from the two checksum bytes and the checksum word, the image must equal its state
    // after the add, logo included.
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (i == kCb + 0xFFE || i == kCb + 0xFFF || i == kPlainWord || i == kPlainWord + 1) continue;
        ASSERT_EQ(image.Data[i], added[i]) << "offset " << i;
    }
}

TEST_F(ClosingTest, ImdAreaBalancesTheByteSumToo) {
    ImageBuilder b = StandardBuilder(WithImd());
    b.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x400, 3))});
    BiosImage image = Open(b.bytes());
    ASSERT_TRUE(image.ImdFlag);
    AddLogo(image, state_);

    CapturedOutput out = Close(image, state_);
    EXPECT_EQ(out.con, "");
    EXPECT_EQ(WordSumOf(image.Data), 0);
    EXPECT_EQ(ByteSumOf(image.Data), 0);
    ExpectChecksumByte(image);
    // After the checksum word: k pairs 0x0000 0xFFFE, then 0xFF to the end of the area.
    std::size_t i = kImd + 2;
    // A group 00 00 FE FF in place of four FF bytes leaves the word sum alone (0 + FFFEh equals
    // FFFFh + FFFFh modulo 2^16) but raises the byte sum by one (1FDh against 3FCh, modulo 256).
    // At most 255 groups, 0x3FC bytes, are ever needed, and they fit behind the word.
    while (i < kImd + 0x400 && image.Data[i] == 0x00) {
        ASSERT_EQ(image.Data[i + 1], 0x00);
        ASSERT_EQ(image.Data[i + 2], 0xFE);
        ASSERT_EQ(image.Data[i + 3], 0xFF);
        i += 4;
    }
    for (; i < kImd + 0x400; ++i) ASSERT_EQ(image.Data[i], 0xFF) << "offset " << i;
}

TEST_F(ClosingTest, SecondPassChangesNothing) {
    for (bool imd : {false, true}) {
        ImageBuilder b = StandardBuilder(imd ? WithImd() : ImageShape{});
        b.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x777, 3))});
        BiosImage image = Open(b.bytes());
        Close(image, state_);
        Bytes once = image.Data;
        // Cleared by hand, so that a true value afterwards can only come from the second pass.
        image.Changed = false;
        Close(image, state_);
        EXPECT_TRUE(image.Data == once) << "imd " << imd;
        EXPECT_FALSE(image.Changed) << "imd " << imd;
    }
}

TEST_F(ClosingTest, ImdMarkerEndsThePassBeforeTheChecksumWord) {
    ImageBuilder b = StandardBuilder(WithImd());
    b.PutText(kImd, "IMD$").Put(kImd + 4, ByteView(Pattern(0x3FC, 4)));
    BiosImage image = Open(b.bytes());
    Bytes before = image.Data;

    CapturedOutput out = Close(image, state_);
    EXPECT_EQ(out.con, "");
    ExpectChecksumByte(image);
    EXPECT_TRUE(std::equal(before.begin() + kImd, before.begin() + kImd + 0x400, image.Data.begin() + kImd));
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == kCb + 0xFFE || i == kCb + 0xFFF) continue;
        ASSERT_EQ(image.Data[i], before[i]) << "offset " << i;
    }
}

TEST_F(ClosingTest, ImdAreaHoldingOtherDataIsKept) {
    ImageBuilder b = StandardBuilder(WithImd());
    b.Put(kImd, ByteView(Pattern(0x400, 5)));  // boot-block code and text in an older layout
    BiosImage image = Open(b.bytes());
    Bytes before = image.Data;

    CapturedOutput out = Close(image, state_);
    // Data that is neither blank nor marked stays in place and is reported; the checksum byte is
    // still renewed.
    EXPECT_EQ(out.con, "Note: the IMD area at 2F000h holds boot-block code in this layout; it was kept, and the image "
              "checksum word is not used here\n");
    ExpectChecksumByte(image);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == kCb + 0xFFE || i == kCb + 0xFFF) continue;
        ASSERT_EQ(image.Data[i], before[i]) << "offset " << i;
    }
}

TEST_F(ClosingTest, FreeAddressRecordNamesTheNewCpuCodeBlock) {
    // Layout record in the upper window: AreaEnd 0x3C000, checksum block 0x3D000.
    ImageBuilder b = StandardBuilder(UpperWindowShape());
    b.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x400, 3))});
    b.Bs1(0x3E100, 0x12345678);
    BiosImage image = Open(b.bytes());
    ASSERT_EQ(image.AreaEnd, 0x3C000u);
    const std::uint32_t cb = image.ChecksumBlock;
    ASSERT_EQ(cb, 0x3D000u);

    ASSERT_TRUE(WriteWholeFile("NCPUCODE.BIN", ByteView(Pattern(0x2000, 6))));
    AddInput in = NcCpuCodeInput();
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");
    BeginCapture();
    ASSERT_EQ(AddComponent(image, st, in), AddResult::kPlaced);
    EndCapture();
    // AreaEnd 0x3C000 less a 32-byte tail and 0x2000 bytes of code gives 0x39FE0, which is 0x6020
    // below the image's end.
    ASSERT_EQ(*st.PendingFreeAddress, 0x40000u - 0x6020u);
    std::uint8_t oldFfe = image.Data[cb + 0xFFE], oldFff = image.Data[cb + 0xFFF];

    Close(image, st);
    // The record stores that address relative to the image's end, modulo 2^32: 0x39FE0 - 0x40000 =
    // 0xFFFF9FE0. The value sits 11 bytes into the record.
    EXPECT_EQ(ByteView(image.Data).u32or(0x3E100 + 11, 0), 0xFFFF9FE0u);
    // The record's change reaches the second checksum byte: + d, where d is the byte change of the value.
    unsigned d = (0xE0 + 0x9F + 0xFF + 0xFF - (0x78 + 0x56 + 0x34 + 0x12)) & 0xFF;
    std::uint8_t s = image.Data[cb + 0xFFE];
    EXPECT_EQ(image.Data[cb + 0xFFF], static_cast<std::uint8_t>(oldFff + d + s - oldFfe));
    ExpectChecksumByte(image);
    EXPECT_EQ(WordSumOf(image.Data), 0);
}

TEST_F(ClosingTest, LargeLayoutBankBlockCarriesItsSum) {
    // The word at 0x6F00A has two effects: it is added in when the checksum block is worked out,
    // and zero there means the bank block gets no sum. Both values lead to the same block, since
    // (0x0100 + 0xF000) AND 0xF000 is 0xF000, as it is with 0.
    for (std::uint16_t n : {0x0100, 0x0000}) {
        ImageShape shape;
        shape.size = 0x80000;
        shape.marker = 0x6E800;
        shape.words.w6 = 0xF00E;  // bank block at 0x6F000; checksum block from bank 14
        shape.words.w8 = 0x0001;
        ImageBuilder b = StandardBuilder(shape);
        b.Put(0x6F000, ByteView(Pattern(0x100, 7))).PutU16(0x6F00A, n);
        BiosImage image = Open(b.bytes());
        ASSERT_TRUE(image.LargeLayout);
        ASSERT_EQ(image.ChecksumBlock, 0x6F000u);
        Bytes before = image.Data;

        Close(image, state_);
        if (n) {
            EXPECT_EQ(image.Data[0x6F0FF], ByteSumOf(image.Data, 0x6F000, 0x6F0FF));
        } else {
            EXPECT_TRUE(std::equal(before.begin() + 0x6F000, before.begin() + 0x6F100, image.Data.begin() + 0x6F000));
        }
        ExpectChecksumByte(image);
        EXPECT_EQ(WordSumOf(image.Data), 0);
    }
}

TEST_F(ClosingTest, ImageWithoutLayoutRecordKeepsItsBytes) {
    ImageShape shape;
    shape.layout = false;
    ImageBuilder b = StandardBuilder(shape);
    BiosImage image = Open(b.bytes());
    ASSERT_FALSE(image.LayoutFound);

    CapturedOutput out = Close(image, state_);
    // Without the record ChecksumBlock stays 0, which is no usable place for a checksum, so the
    // pass must say so and write nothing.
    EXPECT_EQ(out.con, "image.bin has no layout record: its checksums were not updated\n");
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_FALSE(image.Changed);
}

}  // namespace
}  // namespace modfuse
