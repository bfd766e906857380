// Placing a VGA ROM into the boot block: stored behind "BtBkVgaRom",
// compressed into the area of "*BT-VGA*", and the refusals of both.
#include "image/boot_vga.h"

#include <gtest/gtest.h>

#include <random>

#include "image/add_fixture.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

// The matching error bit is 36, one less than the option number.
constexpr int kBootVgaOption = 37;
constexpr std::uint32_t kSize = 0x80000;
// Block offsets count from here, 0x60000, so 0x18010 in the block is 0x78010 in the image.
constexpr std::uint32_t kBase = kSize - 0x20000;     // where the marker blocks are looked for
// At 0x70000; the two words of the "*BT-VGA*" block are offsets from this address.
constexpr std::uint32_t kSegment = kSize - 0x10000;  // the boot segment

// A VGA ROM file: 0x55 0xAA, the length byte, then bytes that do not compress.
Bytes Rom(std::uint8_t units, std::size_t fileSize, std::uint32_t seed = 1) {
    // The fixed seed makes equal arguments give equal bytes, which RomWithArchiveOf relies on when
    // it builds its ROM again. The size checks below allow files too short for a full signature.
    std::mt19937 random(seed);
    Bytes rom(fileSize);
    for (auto& b : rom) b = static_cast<std::uint8_t>(random());
    if (fileSize > 0) rom[0] = 0x55;
    if (fileSize > 1) rom[1] = 0xAA;
    if (fileSize > 2) rom[2] = units;
    return rom;
}

// Covers from up to but not including to, and is true for an empty range. The caller keeps to
// within the data.
bool AllBytes(const Bytes& d, std::uint32_t from, std::uint32_t to, std::uint8_t value) {
    for (std::uint32_t i = from; i < to; ++i)
        if (d[i] != value) return false;
    return true;
}

// Compares n bytes of b, starting at from, with those of a, starting at at. Neither end is
// checked, so both ranges have to lie inside their vectors.
bool SameRange(const Bytes& a, std::uint32_t at, const Bytes& b, std::size_t from, std::size_t n) {
    return std::equal(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n),
                      a.begin() + at);
}

// Place() passes the ROM to AddBootVga as bytes and also writes it as vga.rom, and returns what
// was printed. The result itself is read from the image and the state.
class BootVgaTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        REQUIRE_LAYOUT();
    }
    CapturedOutput Place(BiosImage& image, DriverState& st, const Bytes& rom) {
        EXPECT_TRUE(WriteWholeFile("vga.rom", ByteView(rom)));
        BeginCapture();
        AddBootVga(image, st, "vga.rom", ByteView(rom));
        return EndCapture();
    }
    DriverState State() { return StateFor(kBootVgaOption, 0xFFFF, "7000:0", "vga.rom"); }
};

// The length byte times 512 says how much to copy, but never more than the file holds, and the
// rest of the area becomes 0xFF. A length of 0 copies nothing and still counts as a success.
TEST_F(BootVgaTest, StoredBehindBtBkVgaRom) {
    // The marker at block offset 0x18000 of the last 128 KB: the ROM goes to
    // 0x78010 and the area ends at 0x7E000, 0x5FF0 bytes.
    struct Case {
        const char* what;
        std::uint8_t units;
        std::size_t fileSize;
    } cases[] = {
        {"16 KB", 0x20, 0x4000},
        {"file shorter than its length byte", 0x20, 0x3000},
        {"file longer than its length byte", 0x20, 0x5000},
        {"length byte 0", 0x00, 0x4000},
        {"largest that fits", 0x2F, 0x5E00},
    };
    for (const Case& c : cases) {
        ImageBuilder b = LargeLayoutBuilder();
        b.BtBkVgaRom(0x78000);
        b.Fill(0x78010, 0x7E000 - 0x78010, 0x00);  // an older ROM: the fill must show
        BiosImage image = Open(b.bytes());
        ASSERT_TRUE(image.LargeLayout);
        ASSERT_EQ(FindBlockSignature(image, kBase, "BtBkVgaRom"), 0x18010u);
        const Bytes rom = Rom(c.units, c.fileSize);
        DriverState st = State();
        CapturedOutput out = Place(image, st, rom);
        EXPECT_EQ(out.out, "Adding vga.rom into BootBlock ..... Success\n") << c.what;
        EXPECT_EQ(out.con, "") << c.what;
        EXPECT_FALSE(st.ErrorBits.any()) << c.what;

        // For 0x20 units and a file of 0x3000 bytes the length is 0x4000 but 0x3000 are copied, so
        // the fill runs from 0x7B010 to 0x7E000.
        const std::uint32_t length = c.units * 512u;
        const std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::size_t>(length, c.fileSize));
        Bytes want = b.bytes();
        std::copy_n(rom.begin(), copied, want.begin() + 0x78010);
        std::fill(want.begin() + 0x78010 + copied, want.begin() + 0x7E000, 0xFF);
        EXPECT_TRUE(image.Data == want) << c.what;
        EXPECT_TRUE(image.Changed) << c.what;
    }
}

TEST_F(BootVgaTest, SixteenKilobyteRomLeavesFreeSpaceBehindIt) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtBkVgaRom(0x78000);
    // A value found neither in erased space nor in the zero fill of the test above; bytes that the
    // placement misses stay 0x5A and show up.
    b.Fill(0x78010, 0x7E000 - 0x78010, 0x5A);
    BiosImage image = Open(b.bytes());
    const Bytes rom = Rom(0x20, 0x4000);
    DriverState st = State();
    Place(image, st, rom);
    EXPECT_TRUE(SameRange(image.Data, 0x78010, rom, 0, 0x4000));
    EXPECT_TRUE(AllBytes(image.Data, 0x7C010, 0x7E000, 0xFF));
    // The first byte behind the area must keep its old value, which catches a fill that runs one
    // too far.
    EXPECT_EQ(image.Data[0x7E000], b.bytes()[0x7E000]);
}

TEST_F(BootVgaTest, RomLargerThanTheAreaIsRefused) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtBkVgaRom(0x78000);
    BiosImage image = Open(b.bytes());
    DriverState st = State();
    // 0x30 units are 0x6000 bytes, 16 more than the area holds; 0x2F units, 0x5E00 bytes, still
    // fit in the test above.
    CapturedOutput out = Place(image, st, Rom(0x30, 0x6000));  // 24 KB > 0x5FF0
    EXPECT_EQ(out.con, "image.bin have not enough space for adding ROM.\n");
    EXPECT_EQ(out.out, "\n");
    EXPECT_TRUE(st.ErrorBits.test(kBootVgaOption - 1));
    EXPECT_FALSE(st.AbortFlag);
    EXPECT_TRUE(image.Data == b.bytes());
}

// The size of the archive that the placement makes from `rom`.
std::size_t ArchiveSizeOf(const Bytes& rom) {
    Bytes archive;
    // Captures and drops what the packing prints, so it does not mix with the test output.
    BeginCapture();
    PackArchive(ByteView(rom), 1, "vga.rom", "4000:0", archive);
    EndCapture();
    return archive.size();
}

// A ROM whose archive is exactly `size` bytes (the bytes do not compress, so
// the archive grows one for one with the file).
Bytes RomWithArchiveOf(std::size_t size) {
    // Starts from a guess of 64 bytes of overhead, so size must be larger than that, then corrects
    // n by the amount the archive missed. If the archive comes out 20 bytes short, the file grows
    // by 20. Four rounds need not hit the size, so the caller checks it.
    std::size_t n = size - 64;
    for (int i = 0; i < 4; ++i) {
        std::size_t got = ArchiveSizeOf(Rom(0x40, n));
        if (got == size) break;
        n = n + size - got;
    }
    return Rom(0x40, n);
}

// The area is 0x72000 to 0x78000, 0x6000 bytes: 0x70000 plus W0 and 0x70000 plus W1. An archive of
// 0x5FFF bytes fits, one of 0x6000 is refused.
TEST_F(BootVgaTest, CompressedIntoTheBtVgaArea) {
    REQUIRE_ARCHIVE_WRITER();
    // W0 0x2000 and W1 0x8000: the area runs from S - 0xE000 to S - 0x8000,
    // and the archive must leave at least one byte of it free.
    struct Case {
        const char* what;
        std::size_t archive;
        bool fits;
    } cases[] = {
        {"one byte left", 0x5FFF, true},
        {"small", 0x3000, true},
        {"exactly the area", 0x6000, false},
    };
    for (const Case& c : cases) {
        ImageBuilder b = LargeLayoutBuilder();
        b.BtVga(0x7D000, 0x2000, 0x8000);
        // Zeros in the area make the 0xFF fill behind the archive visible.
        b.Fill(kSegment + 0x2000, 0x6000, 0x00);
        BiosImage image = Open(b.bytes());
        const Bytes rom = RomWithArchiveOf(c.archive);
        ASSERT_EQ(ArchiveSizeOf(rom), c.archive) << c.what;
        DriverState st = State();
        CapturedOutput out = Place(image, st, rom);
        EXPECT_FALSE(FileExists("bios.rom")) << c.what;  // the archive is built in memory
        // Just the start and the end of the output are compared, which leaves room for text
        // printed during packing.
        EXPECT_EQ(out.out.rfind("Adding vga.rom ", 0), 0u) << c.what;
        EXPECT_EQ(st.TypeText, "4000:0");
        if (c.fits) {
            const std::string tail = "Adding vga.rom into BootBlock ..... Success\n";
            ASSERT_GE(out.out.size(), tail.size());
            EXPECT_EQ(out.out.substr(out.out.size() - tail.size()), tail) << c.what;
            EXPECT_EQ(out.con, "") << c.what;
            MemberHeader placed;
            ASSERT_TRUE(ParseMemberHeader(ByteView(image.Data).sub(kSize - 0xE000, 0x100), placed));
            // The archive's length follows from its own header: header, packed data and one end
            // byte. The 64-bit sum cannot wrap on a large packed size.
            const Bytes archive =
                ByteView(image.Data).copy(kSize - 0xE000, placed.TotalSize() + std::uint64_t{placed.PackedSize} + 1);
            ASSERT_EQ(archive.size(), c.archive) << c.what;
            Bytes expanded;
            ASSERT_TRUE(ExpandArchive(ByteView(archive), expanded));
            EXPECT_TRUE(expanded == rom) << c.what;
            Bytes want = b.bytes();
            std::copy(archive.begin(), archive.end(), want.begin() + kSize - 0xE000);
            std::fill(want.begin() + kSize - 0xE000 + static_cast<std::ptrdiff_t>(archive.size()),
                      want.begin() + kSize - 0x8000, 0xFF);
            EXPECT_TRUE(image.Data == want) << c.what;
            MemberHeader h;
            ASSERT_TRUE(ParseMemberHeader(ByteView(image.Data).sub(kSize - 0xE000, 0x100), h));
            EXPECT_EQ(h.TypeWord, 0x4000);
            EXPECT_EQ(h.MemberName, "vga.rom");
        } else {
            EXPECT_EQ(out.con, "image.bin have not enough space for adding ROM.\n") << c.what;
            EXPECT_TRUE(st.ErrorBits.test(kBootVgaOption - 1)) << c.what;
            EXPECT_TRUE(image.Data == b.bytes()) << c.what;
        }
    }
}

TEST_F(BootVgaTest, BtVgaAreaWithItsEndBelowItsStartIsRefused) {
    REQUIRE_ARCHIVE_WRITER();
    // W1 equal to W0 leaves 0 bytes, and W1 below W0 gives a negative size, which would turn into
    // a huge one in unsigned arithmetic and let even a large ROM in. The 512-byte ROM rules out
    // its own size as the cause.
    for (std::uint16_t w1 : {0x2000, 0x1000}) {
        ImageBuilder b = LargeLayoutBuilder();
        b.BtVga(0x7D000, 0x2000, w1);
        BiosImage image = Open(b.bytes());
        DriverState st = State();
        CapturedOutput out = Place(image, st, Rom(0x01, 0x200));
        EXPECT_EQ(out.con, "image.bin have not enough space for adding ROM.\n") << w1;
        EXPECT_TRUE(image.Data == b.bytes()) << w1;
    }
}

TEST_F(BootVgaTest, BtBkVgaRomIsTriedFirst) {
    REQUIRE_ARCHIVE_WRITER();
    ImageBuilder b = LargeLayoutBuilder();
    // This marker lies below the other one, so a search that took the first marker by address
    // would choose it and fail the test.
    b.BtVga(0x70000, 0x2000, 0x8000);
    b.BtBkVgaRom(0x78000);
    BiosImage image = Open(b.bytes());
    const Bytes rom = Rom(0x08, 0x1000);
    DriverState st = State();
    CapturedOutput out = Place(image, st, rom);
    EXPECT_EQ(out.out, "Adding vga.rom into BootBlock ..... Success\n");
    EXPECT_TRUE(SameRange(image.Data, 0x78010, rom, 0, 0x1000));
    // The area of the second marker stays blank: one placement is made, not both.
    EXPECT_TRUE(AllBytes(image.Data, kSize - 0xE000, kSize - 0x8000, 0xFF));
    EXPECT_FALSE(FileExists("bios.rom"));
}

// Without either marker the image is left alone, and the pass fails with a
// word of why (it used to end silently, reported as a success).
TEST_F(BootVgaTest, ImageWithoutEitherMarkerIsLeftAlone) {
    ImageBuilder b = LargeLayoutBuilder();
    BiosImage image = Open(b.bytes());
    DriverState st = State();
    CapturedOutput out = Place(image, st, Rom(0x08, 0x1000));
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.con, "image.bin has no boot-block area for a VGA ROM; nothing added\n");
    EXPECT_TRUE(st.ErrorBits.test(kBootVgaOption - 1));
    EXPECT_FALSE(st.AbortFlag);
    EXPECT_TRUE(image.Data == b.bytes());
}

TEST_F(BootVgaTest, FileWithoutTheRomSignatureStopsTheCommandLine) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtBkVgaRom(0x78000);
    Bytes archive = StoredMember("vga.rom", 0x4080, Rom(0x08, 0x1000), 0, true);
    // The first file gets a wrong second signature byte in the loop. The archive begins with its
    // header size, not 0x55, and the last two are too short to hold a signature at all.
    for (const Bytes& file : {Rom(0x08, 0x1000, 3), archive, Bytes{0x55}, Bytes{}}) {
        Bytes notRom = file;
        if (notRom.size() > 1 && notRom[0] == 0x55) notRom[1] = 0xAB;
        BiosImage image = Open(b.bytes());
        DriverState st = State();
        CapturedOutput out = Place(image, st, notRom);
        EXPECT_EQ(out.con, "The ROM Not VGA BIOS\n\n");
        EXPECT_EQ(out.out, "");
        // A wrong file sets AbortFlag, whereas a ROM that is too large or an image without a
        // marker sets the error bit and leaves the flag clear.
        EXPECT_TRUE(st.AbortFlag);
        EXPECT_TRUE(st.ErrorBits.test(kBootVgaOption - 1));
        EXPECT_TRUE(image.Data == b.bytes());
    }
}

}  // namespace
}  // namespace modfuse
