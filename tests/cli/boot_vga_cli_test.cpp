// The boot-block VGA ROM through the built binary: placed with /btvga, then
// seen in the listing (the (BB) row and the boot-block note), and a refused
// placement under /err.
#include <gtest/gtest.h>

#include "lzh/archive.h"

#include <random>

#include "cli/binary_dir_fixture.h"
#include "image/add_fixture.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

constexpr std::uint32_t kSize = 0x80000;
const std::string kNote = "\n ****** On Board VGA ROM In BootBlock ******\n";

Bytes VgaRom(std::uint8_t units) {
    std::mt19937 random(units);
    Bytes rom(units * 512u);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i < 0x2000 ? i / 3 : random());
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = units;
    // Its last byte makes the bytes sum to 0, as in every ROM a board runs.
    std::uint8_t sum = 0;
    for (std::uint8_t x : rom) sum = static_cast<std::uint8_t>(sum + x);
    rom.back() = static_cast<std::uint8_t>(rom.back() - sum);
    return rom;
}

class BootVgaCliTest : public BinaryDirTest {
protected:
    bool PartsReady() const override { return LayoutAvailable() && ArchiveWriterAvailable(); }
};

TEST_F(BootVgaCliTest, StoredRomIsPlacedAndNoted) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtBkVgaRom(0x78000);
    Save("image.bin", b.bytes());
    const Bytes rom = VgaRom(0x20);
    Save("vga.rom", rom);

    RunResult r = Run({"image.bin", "/btvga", "vga.rom"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Adding vga.rom into BootBlock ..... Success\n"), std::string::npos) << r.out;
    Bytes image = Load("image.bin");
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin() + 0x78010));

    RunResult listing = Run({"image.bin", "/D"});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.out.find("(BB)"), std::string::npos) << listing.out;  // no compressed ROM
    EXPECT_NE(listing.out.find(kNote), std::string::npos) << listing.out;
}

TEST_F(BootVgaCliTest, CompressedRomShowsItsRowInTheListing) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtVga(0x7D000, 0x2000, 0x8000);
    b.PutU16(0x7D010, 0xAA55);  // the block after the marker starts with the ROM signature
    Save("image.bin", b.bytes());
    Save("vga.rom", VgaRom(0x20));

    RunResult r = Run({"image.bin", "/btvga", "vga.rom"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Adding vga.rom into BootBlock ..... Success\n"), std::string::npos) << r.out;
    // The compressed member sits at the start of the area and expands to the ROM.
    Bytes image = Load("image.bin");
    Bytes expanded;
    ASSERT_TRUE(ExpandArchive(ByteView(image).sub(kSize - 0xE000, 0x6000), expanded));
    EXPECT_EQ(expanded, VgaRom(0x20));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"image.bin", "vga.rom"}));

    RunResult listing = Run({"image.bin", "/D"});
    EXPECT_EQ(listing.exitCode, 0);
    const std::size_t row = listing.out.find("(BB) Compress BT-VGA   04000h(16.00K)");
    ASSERT_NE(row, std::string::npos) << listing.out;
    const std::string line = listing.out.substr(row, listing.out.find('\n', row) - row);
    EXPECT_NE(line.find("vga.rom"), std::string::npos) << line;
    EXPECT_NE(listing.out.find(kNote), std::string::npos) << listing.out;
}

TEST_F(BootVgaCliTest, RefusedPlacementFailsTheRunUnderErr) {
    ImageBuilder b = LargeLayoutBuilder();
    b.BtBkVgaRom(0x78000);
    Save("image.bin", b.bytes());
    Save("vga.rom", VgaRom(0x30));  // 24 KB does not fit behind the marker

    RunResult r = Run({"image.bin", "/btvga", "vga.rom", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("image.bin have not enough space for adding ROM.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("!!! Combine "), std::string::npos) << r.err;
    EXPECT_EQ(Load("image.bin"), b.bytes());

    // Without /err the same failure ends with exit code 0.
    r = Run({"image.bin", "/btvga", "vga.rom"});
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(BootVgaCliTest, OrdinaryLayoutRefusesTheKeyword) {
    Save("image.bin", StandardBuilder().bytes());
    Save("vga.rom", VgaRom(0x08));
    RunResult r = Run({"image.bin", "/btvga", "vga.rom", "/vga", "vga.rom"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Adding"), std::string::npos) << r.out;  // the command line ends at /btvga
    EXPECT_EQ(Load("image.bin"), StandardBuilder().bytes());
}

}  // namespace
}  // namespace modfuse::testing
