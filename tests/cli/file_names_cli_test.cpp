// File names outside ASCII, through the built binary: a name given on the
// command line reaches the file system intact (on Windows through the wide
// command line and UTF-16 opens), and a payload's base name is recorded as
// the bytes it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "platform/files.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

namespace fs = std::filesystem;

// The names of the entries of a folder as UTF-8, whatever the system's own form.
std::vector<std::string> Utf8Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(std::u8string(folder.begin(), folder.end())))) {
        const std::u8string name = e.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MembersOf(const Bytes& image) {
    std::vector<std::string> names;
    for (const ChainItem& item : ChainOf(Open(image))) names.push_back(item.Header.MemberName);
    return names;
}

TEST(FileNamesCli, NamesOutsideAsciiReachTheFileSystemIntact) {
    struct Case {
        const char* what;
        std::string image, payload;
    } cases[] = {
        {"Latin accents", "bíos-çopy.bin", "nöte.txt"},
        {"Cyrillic and CJK", "образ-日本.bin", "文書.txt"},
        {"outside the BMP", "bios-\xF0\x9F\x92\xBE.bin", "m\xF0\x9F\x93\x9D.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes original = SampleImage();
        ASSERT_TRUE(WriteWholeFile(dir.file(c.image), ByteView(original)));
        const std::string note = "a note\nof two lines\n";
        ASSERT_TRUE(WriteWholeFile(dir.file(c.payload), ByteView(Bytes(note.begin(), note.end()))));
        // The file the test wrote carries the name itself, not its bytes in a code page.
        ASSERT_EQ(Utf8Entries(dir.path()), (std::vector<std::string>{c.image, c.payload}));

        RunResult listing = RunModfuse({c.image, "/D"}, {.directory = dir.path()});
        EXPECT_EQ(listing.exitCode, 0) << listing.err;
        EXPECT_EQ(listing.err, "");
        EXPECT_NE(listing.out.find(c.image), std::string::npos) << listing.out;
        EXPECT_NE(listing.out.find("vgabios.rom"), std::string::npos) << listing.out;

        RunResult add = RunModfuse({c.image, "/oem1", c.payload, "/err"}, {.directory = dir.path()});
        EXPECT_EQ(add.exitCode, 0) << add.err;
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(dir.file(c.image), after));
        EXPECT_FALSE(after == original) << "the image was not edited";
        const std::vector<std::string> members = MembersOf(after);
        EXPECT_NE(std::find(members.begin(), members.end(), c.payload), members.end())
            << "the payload is not recorded under its own name";
        // Written back under its own name, with nothing left beside it.
        EXPECT_EQ(Utf8Entries(dir.path()), (std::vector<std::string>{c.image, c.payload}));

        RunResult missing = RunModfuse({"x" + c.image, "/D"}, {.directory = dir.path()});
        EXPECT_NE(missing.out.find("x" + c.image + " file not found"), std::string::npos) << "the name is reported as given: "
                                                                       << missing.out;
    }
}

}  // namespace
}  // namespace modfuse::testing
