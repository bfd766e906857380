// Release through the built binary: slot menus answered on standard input,
// the image written back, and a bad choice ending the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/component_image.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";
constexpr std::uint32_t kAreaEnd = kComponentAreaEnd;

using Component = ChainComponent;

Bytes ReadImage(const TempDir& dir) {
    Bytes out;
    EXPECT_TRUE(ReadWholeFile(dir.file("bios.bin"), out));
    return out;
}

// The bytes that the end phase rewrites after any change: the two checksum
// bytes at the end of the checksum block (0x21000) and the image checksum
// word at S - 0x1FAC. The comparisons leave them out.
Bytes WithoutChecksums(Bytes image) {
    for (std::uint32_t at : {0x21FFEu, 0x21FFFu, 0x40000u - 0x1FACu, 0x40000u - 0x1FABu}) image.at(at) = 0;
    return image;
}

const Bytes kA = Pattern(0x300, 31), kB = Pattern(0x500, 32), kC = Pattern(0x123, 33);

TEST(ReleaseCli, ChosenVgaSlotIsRemovedFromTheImageFile) {
    TempDir dir;
    const std::vector<Component> chain = {{0x4080, "one.rom", kA}, {0x4003, "acpi.bin", kB}, {0x4082, "three.rom", kC}};
    ASSERT_TRUE(ComponentImage(chain).Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    options.input = "3\n";
    RunResult r = RunModfuse({"bios.bin", "/vga", "release", "/cpucode", "release"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner +
                         "VGA ROM - - - [1] : one.rom\nVGA ROM - - - [3] : three.rom\nEnter a choice:\n"
                         "[VGA-3] ROM is release\n"
                         "Can't found [CPUCODE] ROM...\n");
    EXPECT_TRUE(WithoutChecksums(ReadImage(dir)) == WithoutChecksums(ComponentImage({chain[0], chain[1]}).bytes()));
}

// A choice that is no slot label ends the command line: the passes after it
// do not run and the image file keeps its bytes, also those of earlier passes.
TEST(ReleaseCli, InvalidChoiceEndsTheCommandLine) {
    TempDir dir;
    const std::vector<Component> chain = {{0x4086, "pci.rom", kB}, {0x4080, "one.rom", kA}, {0x4081, "two.rom", kC}};
    ImageBuilder b = ComponentImage(chain);
    ASSERT_TRUE(b.Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    options.input = "?\n";
    RunResult r = RunModfuse({"bios.bin", "/vga", "release", "/pci", "release"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [1] : one.rom\nVGA ROM - - - [2] : two.rom\nEnter a choice:\n");
    EXPECT_TRUE(ReadImage(dir) == b.bytes());
}

// With standard input closed, a single ROM needs no answer; the image's
// non-compressed CPU code block above the free address is left alone.
TEST(ReleaseCli, SingleRomBesideTheNonCompressedCpuCodeBlock) {
    TempDir dir;
    const Bytes block = Pattern(0x2000, 34);
    const std::uint32_t blockStart = kAreaEnd - 32 - 0x2000;
    const std::vector<Component> chain = {{0x40A3, "isa.rom", kA}, {0x4001, "cpu.bin", kB}};
    auto build = [&](const std::vector<Component>& members) {
        ImageBuilder b = ComponentImage(members);
        b.NcpuTail(kAreaEnd, block);
        b.Bs1(0x3A000, blockStart - 0x40000);
        return b;
    };
    ImageBuilder before = build(chain);
    ASSERT_TRUE(before.Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    RunResult r = RunModfuse({"bios.bin", "/isa", "release", "/cpucode", "release"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "ISA ROM - - - [D] : isa.rom\n[ISA-D] ROM is release\n[CPUCODE] ROM is release\n");
    Bytes after = WithoutChecksums(ReadImage(dir));
    EXPECT_TRUE(after == WithoutChecksums(build({}).bytes()));
    ASSERT_EQ(after.size(), before.bytes().size());
    const Bytes original = WithoutChecksums(before.bytes());
    EXPECT_TRUE(std::equal(after.begin() + blockStart, after.end(), original.begin() + blockStart));
}

}  // namespace
}  // namespace modfuse::testing
