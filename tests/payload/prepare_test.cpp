#include "payload/prepare.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/add.h"
#include "image/add_fixture.h"
#include "payload/payload_rules.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

bool LhasaAvailable() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

// `lhasa t` checks every member's CRC.
bool LhasaAccepts(const std::string& archive) {
    return std::system(("lhasa t " + archive + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes DataFile(const std::string& name) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(DataPath(name), b)) << name;
    return b;
}

class AddPassTest : public AddPassDirTest {
protected:
    void SetUp() override {
        AddPassDirTest::SetUp();
        if (!LayoutAvailable()) GTEST_SKIP() << "image layout not in this build";
        b_.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x100, 2))});
        chainEnd_ = 0x10000 + 33 + 0x100 + 3;
        image_ = Open(b_.bytes());
    }
    std::uint32_t chainEnd_ = 0;
};

TEST_F(AddPassTest, UnreadableRomFileStopsTheCommandLine) {
    DriverState st = StateFor(5, 0x4000, "4000:0", "missing.bmp");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "Can't open missing.bmp file\n\n");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(st.AbortFlag);
    EXPECT_EQ(st.ErrorWord(), 1u << 4);
    EXPECT_FALSE(st.WorkedWithPayload);
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, BootBlockVgaRomNeverGoesIntoTheChain) {
    // Even an archive file goes to the boot-block placement, which wants a bare ROM.
    ASSERT_TRUE(WriteWholeFile("vga.lzh", ByteView(DataFile("archives/epa_logo_small.lzh"))));
    DriverState st = StateFor(37, 0xFFFF, "7000:0", "vga.lzh");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "The ROM Not VGA BIOS\n\n");
    EXPECT_TRUE(st.AbortFlag);
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, ReadyArchivesAreSplicedAsTheyAre) {
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        Bytes archive;
        std::size_t length;  // bytes that go into the image
    } cases[] = {
        // A compressed member goes in with the archive's end byte.
        {"compressed", 9, 0x4002, DataFile("archives/epa_logo_small.lzh"), 343},
        // A stored member goes in without it.
        {"stored", 5, 0x4000, StoredMember("logo.bmp", 0x4000, Pattern(0x80), 0, true), 35 + 0x80},
    };
    for (const Case& c : cases) {
        BiosImage image = Open(b_.bytes());
        ASSERT_TRUE(WriteWholeFile("logo.lzh", ByteView(c.archive)));
        DriverState st = StateFor(c.option, c.type, "x", "logo.lzh");
        BeginCapture();
        RunAddPass(image, st, true);
        CapturedOutput out = EndCapture();
        EXPECT_EQ(out.out, "Combine logo.lzh file to image.bin...\n") << c.what;
        EXPECT_EQ(out.con, "") << c.what;
        EXPECT_TRUE(st.WorkedWithPayload);
        Bytes expected = b_.bytes();
        std::memcpy(expected.data() + chainEnd_, c.archive.data(), c.length);
        EXPECT_TRUE(image.Data == expected) << c.what;
    }
}

TEST_F(AddPassTest, NcCpuCodeTakesTheLoadImageOfAnExecutable) {
    Bytes microcode = Pattern(0x2000, 11);
    ASSERT_TRUE(WriteWholeFile("cpu.exe", ByteView(DosExecutable(microcode))));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.out, "Combine NCPUCODE.BIN file to image.bin...\n");
    EXPECT_EQ(out.con, "");
    Bytes file;
    ASSERT_TRUE(ReadWholeFile("NCPUCODE.BIN", file));
    EXPECT_EQ(file, microcode);
    ImageBuilder want = b_;
    want.NcpuTail(0x2E000, microcode);
    EXPECT_TRUE(image_.Data == want.bytes());
    EXPECT_EQ(st.PendingFreeAddress.value_or(0), 0x2BFE0u);
}

TEST_F(AddPassTest, NcCpuCodeFromAPlainFileWritesAnEmptyBlock) {
    ASSERT_TRUE(WriteWholeFile("cpu.bin", ByteView(Pattern(0x1000))));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.bin");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.out, "Combine NCPUCODE.BIN file to image.bin...\n");
    EXPECT_EQ(FileLengthOf("NCPUCODE.BIN"), 0u);
    EXPECT_TRUE(FileExists("NCPUCODE.BIN"));
    ImageBuilder want = b_;
    want.NcpuTail(0x2E000, {});
    EXPECT_TRUE(image_.Data == want.bytes());
}

TEST_F(AddPassTest, NcCpuCodeFromAnEmptyFileHasNoPayload) {
    ASSERT_TRUE(WriteWholeFile("NCPUCODE.BIN", ByteView(Pattern(16))));
    ASSERT_TRUE(WriteWholeFile("cpu.exe", ByteView()));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "\n");
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(FileExists("NCPUCODE.BIN"));
    EXPECT_FALSE(st.AbortFlag);
    EXPECT_FALSE(st.WorkedWithPayload);
    EXPECT_TRUE(st.ErrorBits.test(70));
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, KindsWithoutAPayloadPrintTheirNotFoundLine) {
    struct Case {
        int option;
        std::uint16_t type;
        const char* con;
    } cases[] = {
        {5, 0x4000, "Not found i:\\eprom\\D4LOGO.BMP file !!!\n"},
        {12, 0x4004, "Not found i:\\eprom\\vsa66.bin file !!!\n"},
        {14, 0x4005, "Not found SMI.BIN file !!!\n"},
        {13, 0x4086, "\n"},
        {27, 0x4011, "\n"},
    };
    for (const Case& c : cases) {
        DriverState st = StateFor(c.option, c.type, "x");
        CapturedOutput out = Run(st, false);
        EXPECT_EQ(out.con, c.con) << c.option;
        EXPECT_EQ(st.ErrorWord(), 1u << (c.option - 1)) << c.option;
        EXPECT_FALSE(st.AbortFlag) << c.option;
        EXPECT_TRUE(image_.Data == b_.bytes()) << c.option;
    }
}

TEST_F(AddPassTest, AnyOtherFileIsCompressedIntoBiosRom) {
    REQUIRE_ARCHIVE_WRITER();
    Bytes rom = ReadRom("r01_vga_pci_a.rom");
    ASSERT_TRUE(WriteWholeFile("vga.rom", ByteView(rom)));
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.rom");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "");
    EXPECT_TRUE(st.WorkedWithPayload);
    Bytes archive;
    ASSERT_TRUE(ReadWholeFile("bios.rom", archive));
    MemberHeader h;
    ASSERT_TRUE(ParseMemberHeader(ByteView(archive), h));
    EXPECT_EQ(h.TypeWord, 0x4080);
    EXPECT_EQ(h.MemberName, "vga.rom");
    std::size_t length = h.IsStored() ? h.TotalSize() + h.PackedSize : archive.size();
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length),
                           image_.Data.begin() + chainEnd_));
    if (LhasaAvailable()) {
        EXPECT_TRUE(LhasaAccepts("bios.rom"));
    }
}

TEST_F(AddPassTest, NoCompressStoresEvenBitmapsAndArchives) {
    REQUIRE_ARCHIVE_WRITER();
    Bytes bitmap = Pattern(300, 12);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    Bytes archive = DataFile("archives/epa_logo_small.lzh");
    for (const Bytes& file : {bitmap, archive}) {
        BiosImage image = Open(b_.bytes());
        ASSERT_TRUE(WriteWholeFile("a.bmp", ByteView(file)));
        DriverState st = StateFor(54, 0x4045, "4045:0", "a.bmp");
        BeginCapture();
        RunAddPass(image, st, true);
        CapturedOutput out = EndCapture();
        EXPECT_EQ(out.con, "");
        const std::string combine = "Combine a.bmp file to image.bin...\n";
        ASSERT_GE(out.out.size(), combine.size());
        EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);
        auto chain = ChainOf(image);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_TRUE(chain[1].Header.IsStored());
        EXPECT_EQ(chain[1].Header.TypeWord, 0x4045);
        EXPECT_EQ((chain[1].Offset + chain[1].Header.TotalSize()) & 15, 0u);
        EXPECT_EQ(ByteView(image.Data).copy(chain[1].Offset + chain[1].Header.TotalSize(), file.size()), file);
        if (LhasaAvailable()) {
            EXPECT_TRUE(LhasaAccepts("bios.rom"));
        }
    }
}

}  // namespace
}  // namespace modfuse
