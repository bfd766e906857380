// IMAGE /D through the built binary: the listing on standard output, the
// refusals of images that are not System BIOS images, and the image untouched.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";

std::string ReadText(const std::string& path) {
    Bytes bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

class ListingCli : public ::testing::TestWithParam<ListingFixture> {};

TEST_P(ListingCli, ListsTheImageByteForByte) {
    TempDir dir;
    const Bytes image = GetParam().build();
    ASSERT_TRUE(WriteWholeFile(dir.file("test.bin"), ByteView(image)));
    RunResult r = RunModfuse({"test.bin", "/D"}, {.directory = dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = kBanner + ReadText(DataPath(std::string("listing/") + GetParam().file));
    ASSERT_GE(r.out.size(), expected.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    std::string rest = r.out.substr(expected.size());
    EXPECT_TRUE(rest.empty() || rest.rfind(kMicrocodeTitle, 0) == 0) << rest;
    EXPECT_EQ(r.out.back(), '\n');  // the output always ends with a line break
    // Stray bytes after the last member get their note on standard error.
    if (std::string(GetParam().file) == "garbage_end.txt")
        EXPECT_EQ(r.err.rfind("Note: test.bin holds bytes at ", 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, "");
    Bytes after;
    ASSERT_TRUE(ReadWholeFile(dir.file("test.bin"), after));
    EXPECT_EQ(after, image) << "the listing leaves the image as it was";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"test.bin"});
}

INSTANTIATE_TEST_SUITE_P(Shapes, ListingCli, ::testing::ValuesIn(ListingFixtures()),
                         [](const ::testing::TestParamInfo<ListingFixture>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

TEST(ListingCli, RefusesImagesThatAreNoSystemBiosImage) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"127 KB", Bytes(0x1FC00, 0xFF), "test.bin is not a System BIOS image: it is shorter than 128 KB\n"},
        {"empty", Bytes{}, "test.bin is not a System BIOS image: it is shorter than 128 KB\n"},
        {"320 KB without \"-lh\"", Bytes(0x50000, 0xFF),
         "test.bin is erased: every byte is FFh (a blank chip, or a read that failed)\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(WriteWholeFile(dir.file("test.bin"), ByteView(c.bytes)));
        RunResult r = RunModfuse({"test.bin", "/D"}, {.directory = dir.path()});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.out, kBanner) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(dir.file("test.bin"), after));
        EXPECT_EQ(after, c.bytes) << c.what;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"test.bin"}) << c.what;
    }
}

TEST(ListingCli, ImageWithoutLayoutMarkerIsListedWithTheDefaults) {
    // No "*BBSS*": the compress code space is taken to end at 0xB000, below
    // the chain start, so the first member is listed and the space left
    // prints as an unsigned wrap-around.
    TempDir dir;
    ImageBuilder b(0x40000);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    b.Chain(0x10000, {StoredMember("a.rom", 0x4012, Pattern(0x100)), StoredMember("b.rom", 0x4013, Pattern(0x100))});
    ASSERT_TRUE(b.Save(dir.file("test.bin")));
    RunResult r = RunModfuse({"test.bin", "/D"}, {.directory = dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("  1. OEM0 CODE       "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  2. "), std::string::npos) << r.out;
    // Space 0xB000 - 0; Used 0x10000 + 0x100 + 30 + 3.
    EXPECT_NE(r.out.find("\n  Total compress code space  = 0B000h(44.00K)\n"
                         "  Total compressed code size = 10121h(64.28K)\n"
                         "  Remain compress code space = FFFFAEDFh(4194283.72K)\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace modfuse::testing
