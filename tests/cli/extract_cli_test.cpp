// Extract through the built binary: the expanded file in the current
// directory, the image file untouched, no scratch files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/component_image.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// The expected output is compared whole, so it has to start with the banner.
const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";

// Every entry below `root`, relative to it, sorted.
std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).generic_string());
    // Directory iteration has no fixed order, so the list is sorted before it can be compared with
    // a literal one.
    std::sort(out.begin(), out.end());
    return out;
}

// The two payloads differ in length, 768 and 1911 bytes, so extracting the wrong slot cannot pass
// unnoticed.
const Bytes kA = Pattern(0x300, 41), kC = Pattern(0x777, 43);

// The slot number is the last digit of the member's type plus one: 0x4080 is slot 1 and 0x4082 is
// slot 3. With slot 2 empty, the answer 3 has to mean the slot, as there are only two rows to
// count.
TEST(ExtractCli, ChosenSlotWithTheDefaultName) {
    TempDir dir;
    ImageBuilder b = ChainImage({StoredMember("one.rom", 0x4080, kA), StoredMember("three.rom", 0x4082, kC)});
    ASSERT_TRUE(b.Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    // The first line picks the slot, and the empty second line accepts the name offered in
    // brackets.
    options.input = "3\n\n";
    RunResult r = RunModfuse({"bios.bin", "/vga", "extract"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner +
                         "VGA ROM - - - [1] : one.rom\nVGA ROM - - - [3] : three.rom\nEnter a choice:\n"
                         "Enter an extract file Name :(three.rom) \n[VGA-3] ROM is extracted to three.rom\n");
    EXPECT_TRUE(FileBytes(dir.file("three.rom")) == kC);
    EXPECT_TRUE(FileBytes(dir.file("bios.bin")) == b.bytes());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bios.bin", "three.rom"}));
}

// A compressed member of a real image expands to its original bytes.
TEST(ExtractCli, CompressedMemberOfARealImage) {
    TempDir dir;
    // The stored file is a complete archive member, header included, and goes into the chain
    // unchanged. Its header supplies the name gwgmb.096.
    Bytes member = FileBytes(DataPath("lh5/v14_4080_vga_rom_32k.lzh"));
    ASSERT_TRUE(ChainImage({member}).Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    // With a single member there is no choice to make, so the only answer is the empty one for the
    // file name.
    options.input = "\n";
    RunResult r = RunModfuse({"bios.bin", "/vga", "extract"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner +
                         "VGA ROM - - - [1] : gwgmb.096\n"
                         "Enter an extract file Name :(gwgmb.096) \n[VGA-1] ROM is extracted to gwgmb.096\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(FileBytes(dir.file("gwgmb.096")) == FileBytes(DataPath("lh5/v14_4080_vga_rom_32k.bin")));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bios.bin", "gwgmb.096"}));
}

// Names from the image cannot lead the default extract out of the current
// directory; an empty answer takes the default.
TEST(ExtractCli, ImageNamesStayInTheCurrentDirectory) {
    // Something else may own /tmp/x already, so the check at the end counts only if the file was
    // absent at the start.
    const bool tmpXExisted = std::filesystem::exists("/tmp/x");
    for (const char* name : {"../../x", "/tmp/x"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // Two levels down, "../../x" would land in the root of the temporary directory, where Tree
        // would list it.
        std::filesystem::create_directories(dir.file("a/b"));
        ASSERT_TRUE(ChainImage({StoredMember(name, 0x4003, kA)}).Save(dir.file("a/b/bios.bin")));
        RunOptions options;
        options.directory = dir.file("a/b");
        options.input = "\n";
        RunResult r = RunModfuse({"bios.bin", "/acpitbl", "extract"}, options);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kBanner + "Enter an extract file Name :(x) \n[ACPI] ROM is extracted to x\n");
        EXPECT_TRUE(FileBytes(dir.file("a/b/x")) == kA);
        // The whole tree is compared, so a stray file at any level fails the test, as does a
        // missing a/b/x.
        EXPECT_EQ(Tree(dir.path()), (std::vector<std::string>{"a", "a/b", "a/b/bios.bin", "a/b/x"}));
    }
    if (!tmpXExisted) {
        EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
    }
}

}  // namespace
}  // namespace modfuse::testing
