// The CPU microcode table: records in the processor update format and in the
// bridge-bound layout, taken from the boot block, the CPU code component and
// the non-compressed CPU code block, laid out on the 80-column console.
#include "cli/microcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "support/image_builder.h"
#include "support/microcode_records.h"
#include "support/scripted_input.h"

namespace modfuse {
namespace {

using testing::Bridge;
using testing::ImageBuilder;
using testing::Join;
using testing::Pattern;
using testing::ScratchDir;
using testing::StoredMember;
using testing::Update;

std::string Print(const Bytes& buffer, std::vector<std::pair<std::uint64_t, std::uint32_t>> records, int& column) {
    BeginCapture();
    for (auto [offset, length] : records) column = PrintRecord(ByteView(buffer), offset, column, length);
    return EndCapture().out;
}

TEST(MicrocodeRecordTest, PackageNames) {
    struct Case {
        std::uint32_t flags, signature;
        const char* entry;
    };
    const Case cases[] = {
        {0x01, 0x0633, "SLOT1  13   0633"},  {0x02, 0x0F29, "SERVER 13   0F29"}, {0x01, 0x0F29, "SERVER 13   0F29"},
        {0x02, 0x0686, "SLOT1  13   0686"},  {0x04, 0x0686, "SLOT2  13   0686"}, {0x04, 0x0F27, "PGA478 13   0F27"},
        {0x04, 0x1F27, "PGA478 13   1F27"},  {0x08, 0x0F27, "MOBILE 13   0F27"}, {0x08, 0x0633, "MOBILE 13   0633"},
        {0x10, 0x0665, "PPGA   13   0665"},  {0x10, 0x0F12, "PGA423 13   0F12"}, {0x20, 0x0F29, "SLOT1  13   0F29"},
        {0x00, 0x0633, "SLOT1  13   0633"},  {0x03, 0x0F29, "SLOT1  13   0F29"},
        // Only the low byte of the flags and of the revision, the low 16 bits of the signature count.
        {0x104, 0x120686, "SLOT2  13   0686"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        int column = 18;
        Bytes r = Update(c.signature, 0x113, c.flags);
        EXPECT_EQ(Print(r, {{0, 2048}}, column), std::string(c.entry) + "  |  ");
        EXPECT_EQ(column, 39);
    }
}

TEST(MicrocodeRecordTest, InvalidRecordsPrintNothing) {
    Bytes zeroLoader = Update(0x0633, 0x13, 1);
    PutU32(&zeroLoader[16], ByteView(zeroLoader).u32or(16, 0) + 1);  // loader revision 1 -> 0 keeps the sum
    PutU32(&zeroLoader[20], 0);
    Bytes zeroRevision = Update(0x0633, 0, 1);
    const std::vector<Bytes> records = {Update(0x0633, 0x13, 1, false), zeroLoader, zeroRevision,
                                        Bridge(1, 2, 3, 4, false), Bytes(2048, 0)};
    for (const Bytes& r : records) {
        int column = 39;
        EXPECT_EQ(Print(r, {{0, 2048}}, column), "");
        EXPECT_EQ(column, 39);
    }
}

// Four entries fill a row; the fifth starts the next one at column 0.
TEST(MicrocodeRecordTest, FourColumnRows) {
    Bytes buffer = Join({Update(0x0633, 0x13, 1), Update(0x0F27, 0x2A, 4), Update(0x0665, 0x01, 0x10),
                         Update(0x0F29, 0xFF, 2), Update(0x06B1, 0x1C, 8)});
    int column = 18;
    std::string out = Print(buffer, {{0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 2048}, {8192, 2048}}, column);
    EXPECT_EQ(out,
              "SLOT1  13   0633  |  PGA478 2A   0F27  |  PPGA   01   0665  |  SERVER FF   0F29\n"
              "MOBILE 1C   06B1  |  ");
    EXPECT_EQ(column, 39);
}

// Two bridge entries to a row, with "| " at column 40.
TEST(MicrocodeRecordTest, BridgeRows) {
    Bytes buffer = Join({Bridge(0x71908086, 0x71108086, 0x13, 0x0633), Bridge(0x1106, 0x0586, 0x2A, 0x0686),
                         Bridge(0xAB, 0xCD, 0x12345, 0x0F27)});
    int column = 40;
    std::string out = Print(buffer, {{0, 2048}, {2048, 2048}, {4096, 2048}}, column);
    EXPECT_EQ(out,
              "71908086 71108086      0013     0633    | 00001106 00000586      002A     0686\n"
              "000000AB 000000CD      12345     0F27   | ");
    EXPECT_EQ(column, 80);
}

// ---- the whole table ----

const std::string kTitle = "\n                          ** Micro Code Information **\n";
const std::string kFourColumns =
    "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n"
    "------------------+--------------------+--------------------+-------------------\n";
const std::string kBridgeColumns =
    "    Bridge ID                          |     Bridge ID                         \n"
    " North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n"
    "---------------------------------------+----------------------------------------\n";

BiosImage Open(const ImageBuilder& b) {
    BiosImage image = testing::MakeImage(b.bytes());
    image.FreeAddress = FindFreeAddress(image, true);
    image.FreeAddressLooked = true;
    return image;
}

// The table of the image, with the CPU code of the last of the members at
// the given positions, as the listing's walk would hand it over.
std::string Table(BiosImage& image, const std::vector<std::uint32_t>& cpuCodeMembers = {}) {
    ImageSummary summary;
    std::optional<Bytes> code;
    for (std::uint32_t p : cpuCodeMembers)
        if (std::optional<Bytes> c = CpuCodeOf(image, p)) code = c;
    summary.Microcode = MicrocodeRecords(image, code, summary.BridgeTable);
    BeginCapture();
    PrintMicrocodeTable(summary);
    return EndCapture().out;
}

// The CPU code component in an image without a layout record: the four-column
// header, one entry per 2048 bytes, and the scratch file gone afterwards.
TEST(MicrocodeTableTest, CpuCodeComponent) {
    struct Case {
        const char* what;
        Bytes code;
        std::string rows;
    };
    const Case cases[] = {
        {"three records", Join({Update(0x0633, 0x13, 1), Update(0x0686, 0x07, 4), Update(0x0F29, 0x08, 2)}),
         "SLOT1  13   0633  |  SLOT2  07   0686  |  SERVER 08   0F29  |  "},
        {"a short last record is skipped",
         Join({Update(0x0633, 0x13, 1), Update(0x0686, 0x07, 4), Update(0x0F29, 0x08, 2), Pattern(1000)}),
         "SLOT1  13   0633  |  SLOT2  07   0686  |  SERVER 08   0F29  |  "},
        {"an invalid record leaves no gap",
         Join({Update(0x0633, 0x13, 1), Update(0x0686, 0x07, 4, false), Update(0x0F29, 0x08, 2)}),
         "SLOT1  13   0633  |  SERVER 08   0F29  |  "},
        {"five records", Join({Update(0x0633, 1, 1), Update(0x0634, 2, 1), Update(0x0635, 3, 1), Update(0x0636, 4, 1),
                               Update(0x0637, 5, 1)}),
         "SLOT1  01   0633  |  SLOT1  02   0634  |  SLOT1  03   0635  |  SLOT1  04   0636\nSLOT1  05   0637  |  "},
        {"empty component", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ImageBuilder b(0x40000);
        b.SystemBios(0, 0x8000);
        b.Member(0x10000, StoredMember("CPUCODE.BIN", 0x4001, c.code));
        BiosImage image = Open(b);
        EXPECT_EQ(Table(image, {0x10000}), kTitle + kFourColumns + c.rows);
        EXPECT_FALSE(FileExists("CPU_FILE.STV"));
        EXPECT_FALSE(FileExists("FILE_BUF.BIN"));
    }
}

// CPU code components of real images, compressed: one with two updates, and
// one whose records sit 34 bytes after the 2048-byte steps, with zero padding
// at one of the steps and a short tail.
TEST(MicrocodeTableTest, CompressedCpuCodeOfRealImages) {
    struct Case {
        const char* vector;
        std::string rows;
    };
    const Case cases[] = {
        {"v01_4001_cpucode_4k", "SLOT1  29   0651  |  SLOT1  06   0670  |  "},
        {"v03_4001_cpucode_odd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        ScratchDir dir;
        Bytes member;
        ASSERT_TRUE(ReadWholeFile(std::string(MODFUSE_TEST_DATA) + "/lh5/" + c.vector + ".lzh", member));
        ImageBuilder b(0x40000);
        b.SystemBios(0, 0x8000);
        b.Put(0x10000, ByteView(member));
        BiosImage image = Open(b);
        EXPECT_EQ(Table(image, {0x10000}), kTitle + kFourColumns + c.rows);
        EXPECT_FALSE(FileExists("CPU_FILE.STV"));
        EXPECT_FALSE(FileExists("FILE_BUF.BIN"));
        EXPECT_FALSE(FileExists("original.tmp"));
    }
}

// Of several CPU code components the last one counts; a table without one
// shows no CPU code entries, and a table after it starts afresh.
TEST(MicrocodeTableTest, LastCpuCodeComponentCounts) {
    ScratchDir dir;
    ImageBuilder b(0x40000);
    b.SystemBios(0, 0x8000);
    std::uint32_t second = b.Member(0x10000, StoredMember("one.bin", 0x4001, Update(0x0633, 0x13, 1)));
    b.Member(second, StoredMember("two.bin", 0x4001, Update(0x0686, 0x07, 4)));
    BiosImage image = Open(b);
    EXPECT_EQ(Table(image, {0x10000, second}), kTitle + kFourColumns + "SLOT2  07   0686  |  ");
    EXPECT_EQ(Table(image), kTitle + kFourColumns);
}

// A record whose first byte is `first`; the records after it are not read.
Bytes Starting(std::uint8_t first) {
    Bytes r = Update(0x0665, 0x01, 0x10);
    r[0] = first;
    return r;
}

// A 256 KB image with its layout record in the second window: the boot-block
// block lies at WindowBase + the table pointer.
ImageBuilder LayoutImage() {
    ImageBuilder b(0x40000);
    testing::LayoutWords w;
    w.w12 = 0xE000;  // AreaEnd 0x3E000
    w.w21 = 0x2000;  // boot-block updates at 0x32000
    b.Layout(0x3F000, w);
    b.SystemBios(0, 0x8000);
    return b;
}

TEST(MicrocodeTableTest, BootBlockRecords) {
    struct Case {
        const char* what;
        Bytes block;
        std::string out;
    };
    const Case cases[] = {
        {"one update", Update(0x0633, 0x13, 1), kFourColumns + "SLOT1  13   0633  |  "},
        {"second record starts with 0x00", Join({Update(0x0633, 0x13, 1), Starting(0x00), Update(0x0686, 7, 4)}),
         kFourColumns + "SLOT1  13   0633  |  "},
        {"second record starts with 0xFF", Join({Update(0x0633, 0x13, 1), Starting(0xFF), Update(0x0686, 7, 4)}),
         kFourColumns + "SLOT1  13   0633  |  "},
        {"five updates",
         Join({Update(0x0633, 1, 1), Update(0x0634, 2, 1), Update(0x0635, 3, 1), Update(0x0636, 4, 1),
               Update(0x0637, 5, 1)}),
         kFourColumns +
             "SLOT1  01   0633  |  SLOT1  02   0634  |  SLOT1  03   0635  |  SLOT1  04   0636\nSLOT1  05   0637  |  "},
        {"bridge layout",
         Join({Bridge(0x71908086, 0x71108086, 0x13, 0x0633), Bridge(0x1106, 0x0586, 0x2A, 0x0686),
               Bridge(0xAB, 0xCD, 0x0E, 0x0F27)}),
         kBridgeColumns +
             "71908086 71108086      0013     0633    | 00001106 00000586      002A     0686\n"
             "000000AB 000000CD      000E     0F27    | "},
        {"empty block", {}, kFourColumns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ImageBuilder b = LayoutImage();
        b.Put(0x32000, ByteView(c.block));
        BiosImage image = Open(b);
        EXPECT_EQ(Table(image), kTitle + c.out);
    }
}

// In an image of 0x50000 bytes or more the block lies in the 64 KB bank of the
// IMD offset, at the table pointer rounded down to 16 bytes.
TEST(MicrocodeTableTest, BootBlockOfALargeImage) {
    ScratchDir dir;
    ImageBuilder b(0x80000);
    testing::LayoutWords w;
    w.w8 = 0x0001;   // LargeLayout
    w.w12 = 0xE000;
    w.w18 = 0x0007;  // ImdOffset 0x70000
    w.w21 = 0x1238;  // block at 0x70000 + 0x1230
    b.Layout(0x60100, w);
    b.SystemBios(0, 0x8000);
    b.Put(0x71230, ByteView(Update(0x0F27, 0x2A, 4)));
    b.Put(0x61238, ByteView(Update(0x0633, 0x13, 1)));  // where a small image would have it
    BiosImage image = Open(b);
    ASSERT_EQ(image.ImdOffset, 0x70000u);
    EXPECT_EQ(Table(image), kTitle + kFourColumns + "PGA478 2A   0F27  |  ");
}

// Records of the non-compressed CPU code block, each of its stated total size
// (0 meaning 2048), up to the block's size and the 0xFFFFFFFF end mark.
TEST(MicrocodeTableTest, NonCompressedCpuCodeBlock) {
    struct Case {
        const char* what;
        Bytes block;
        bool record;  // a "*BS1" record points at the block
        std::string rows;
    };
    const Bytes big = Update(0x0F29, 0x2C, 2, true, 4096, 4096);
    const Case cases[] = {
        {"total sizes 0 and 4096, then 0xFFFFFFFF",
         Join({Update(0x0633, 0x13, 1), big, Update(0x0686, 0x07, 4, true, 0xFFFFFFFF)}), true,
         "SLOT1  13   0633  |  SERVER 2C   0F29  |  "},
        {"a record past the block's size is not shown", Join({Update(0x0633, 0x13, 1), Bytes(1024, 0)}), true,
         "SLOT1  13   0633  |  "},
        {"no free address, no entries", Join({Update(0x0633, 0x13, 1)}), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ImageBuilder b = LayoutImage();
        std::uint32_t start = 0x3E000 - 32 - static_cast<std::uint32_t>(c.block.size());
        b.NcpuTail(0x3E000, c.block);
        if (c.record) b.Bs1(0x3B000, start - 0x40000);
        // Boot-block updates come first, and the column runs on into the block's.
        b.Put(0x32000, ByteView(Update(0x06B1, 0x1C, 8)));
        BiosImage image = Open(b);
        EXPECT_EQ(Table(image), kTitle + kFourColumns + "MOBILE 1C   06B1  |  " + c.rows);
    }
}

}  // namespace
}  // namespace modfuse
