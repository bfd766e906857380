// Payload choice through the built binary: kinds without a payload, missing
// default files, and an executable RomFile that must come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/add_fixture.h"
#include "payload/logo_signature.h"
#include "payload/payload_tools.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// The trailing blank line is part of the text. Tests append the first expected output line
// straight to this string, so a change in the banner's line ends breaks the prefix checks on
// standard output.
const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";

// Each test works in its own temporary directory, which is both the process's current directory
// and the binary's. Relative names such as "image.bin" therefore mean the same file to the test,
// the file helpers and the program under test.
class PayloadCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
        // The starting directory has to be read before the change on the next line, because
        // afterwards nothing else here remembers it.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        bool ready = LayoutAvailable() && ArchiveWriterAvailable() && CodecAvailable();
        if (!ready) GTEST_SKIP() << "layout or codec not in this build";
        // The starting chain holds exactly one member, type 0x4003. A successful add therefore
        // gives a chain of two with the new member at index 1, which the later tests rely on.
        b_.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x100, 2))});
        ASSERT_TRUE(WriteWholeFile("image.bin", ByteView(b_.bytes())));
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.directory = dir_.path();
        return RunModfuse(args, options);
    }
    Bytes Load(const std::string& name) { return FileBytes(name); }
    TempDir dir_;
    std::filesystem::path old_;
    ImageBuilder b_ = StandardBuilder();
};

TEST_F(PayloadCliTest, KindsWithoutAnOperandOrADefault) {
    ASSERT_TRUE(WriteWholeFile("oem.bin", ByteView(Pattern(0x300, 5))));
    // The rows vary two things. With /err among the arguments the exit code is 1 instead of 0, and
    // where no other kind has a file to add, the text says that image.bin was left as it was.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the console lines, progress dots left out
    } cases[] = {
        {{"image.bin", "/pci", "/oem1", "oem.bin"}, 0, "\nmodfuse: failed: PCI (exit code 0; /err makes it 1)\n"},
        {{"image.bin", "/ncr", "/aha"}, 0, "\n\nimage.bin was left as it was\nmodfuse: failed: PCI (exit code 0; /err makes it 1)\n"},
        // /err in the operand's place is the RomFile's name.
        {{"image.bin", "/pci", "/err"}, 1, "Can't open /err file\n\nimage.bin was left as it was\n!!! Combine PCI have some error.\n"},
        {{"image.bin", "/pci", "/hpm", "/oem1", "oem.bin", "/err"}, 1,
         "\nNot found SMI.BIN file !!!\n!!! Combine PCI have some error.\n!!! Combine HPM have some error.\n"},
    };
    for (const Case& c : cases) {
        // The image is written anew for each row, so a member added by one row cannot change what
        // the next one starts from.
        ASSERT_TRUE(WriteWholeFile("image.bin", ByteView(b_.bytes())));
        RunResult r = Run(c.args);
        std::string err = r.err;
        // This removes every dot, not just the progress dots, so "image.bin" becomes "imagebin".
        // The expected text gets the same treatment below; otherwise file names and "..."-like
        // runs could never match.
        err.erase(std::remove(err.begin(), err.end(), '.'), err.end());
        std::string want = c.err;
        want.erase(std::remove(want.begin(), want.end(), '.'), want.end());
        // The first switch and the argument count together name the row: the three /pci rows have
        // 4, 3 and 6 arguments.
        EXPECT_EQ(err, want) << c.args[1] << " " << c.args.size();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << " " << c.args.size();
    }
}

TEST_F(PayloadCliTest, MissingDefaultFilesEndOnlyTheirPass) {
    ASSERT_TRUE(WriteWholeFile("oem.bin", ByteView(Pattern(0x300, 5))));
    // Each of /epa, /logo and /vsa is followed by another switch, so none has a file name and each
    // looks for its default file. Without /err these failures still end in exit code 0.
    RunResult r = Run({"image.bin", "/epa", "/logo", "/vsa", "/oem1", "oem.bin"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test; the progress
    // output after the file name stays free. The EPA message is expected on standard output, the
    // other two on standard error.
    EXPECT_EQ(r.out.rfind(kBanner + "TAVIKEPA.EXE file open error !!!\nAdding oem.bin ", 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind("\nNot found i:\\eprom\\D4LOGO.BMP file !!!\nNot found i:\\eprom\\vsa66.bin file !!!\n", 0),
              0u)
        << r.err;
    // The last pass still added its file.
    BiosImage image = Open(Load("image.bin"));
    EXPECT_EQ(TypesOf(image), (std::vector<std::uint16_t>{0x4003, 0x4013}));
}

TEST_F(PayloadCliTest, ExecutableRomFileIsBackUnchanged) {
    // This is the part of the executable that ends up in the image. The last check compares the
    // stored member with these bytes and not with the whole oem.exe file.
    const Bytes loadImage = Pattern(0x1000, 21);
    if (!BuildExecutable("oem.exe", loadImage)) GTEST_SKIP() << "nasm not installed";
    const Bytes exe = Load("oem.exe");
    RunResult r = Run({"image.bin", "/oem0", "oem.exe"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Load("oem.exe"), exe);
    EXPECT_FALSE(FileExists("FILE_TEM.STV"));
    EXPECT_FALSE(FileExists("FILE_BUF.STV"));
    BiosImage image = Open(Load("image.bin"));
    auto chain = ChainOf(image);
    // The size check must be fatal, because chain[1] is read right after it.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(chain[1].Header.IsStored());
    EXPECT_EQ(chain[1].Header.MemberName, "oem.exe");
    EXPECT_EQ(StoredData(image, chain[1]), loadImage);
}

TEST_F(PayloadCliTest, LogoMadeByImageMagickIsConvertedUnderItsOwnName) {
    if (!ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick not installed";
    ASSERT_EQ(std::system("convert -size 320x200 gradient:red-blue -type palette -colors 256 -compress none BMP3:logo.bmp "
                          ">/dev/null 2>&1"),
              0);
    // A 256-colour full-screen logo can hang a board at POST: where the
    // image holds none, the picture is reduced to 16 colours (it was refused
    // with an ImageMagick recipe before pictures of every kind were taken);
    // --force keeps its 256 colours.
    const Bytes original = Load("image.bin");
    // With /err a failed pass would give exit code 1, so the 0 expected here does show that the
    // logo was added.
    RunResult reduced = Run({"image.bin", "/logo", "logo.bmp", "/err"});
    EXPECT_EQ(reduced.exitCode, 0) << reduced.err;
    EXPECT_NE(reduced.err.find("Note: logo.bmp (8-bit BMP, "), std::string::npos) << reduced.err;
    EXPECT_NE(reduced.err.find(" was reduced to "), std::string::npos) << reduced.err;
    {
        BiosImage image = Open(Load("image.bin"));
        auto chain = ChainOf(image);
        ASSERT_EQ(chain.size(), 2u);
        Bytes picture;
        // The member is stored compressed, so its bytes from Offset over Extent must be expanded
        // before the logo's header can be read.
        ASSERT_TRUE(ExpandArchive(ByteView(image.Data).sub(chain[1].Offset, chain[1].Extent), picture));
        std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(picture));
        ASSERT_TRUE(layout);
        EXPECT_TRUE(layout->Sixteen);
        EXPECT_EQ(layout->Width, 320);
        EXPECT_EQ(layout->Height, 200);
    }
    // The first run added a logo. Putting the original back gives the --force run an image without
    // one, so the chain again ends at two members.
    ASSERT_TRUE(WriteWholeFile("image.bin", ByteView(original)));
    RunResult r = Run({"image.bin", "/logo", "logo.bmp", "--force"});
    // Without /err a failed pass can also exit with 0, so the proof lies in the checks on the
    // output and the chain below.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(kBanner + "Adding logo.bmp ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Combine"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists("TavikBmp.bmp"));
    BiosImage image = Open(Load("image.bin"));
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4000);
    EXPECT_EQ(chain[1].Header.MemberName, "logo.bmp");
    Bytes picture;
    ASSERT_TRUE(ExpandArchive(ByteView(image.Data).sub(chain[1].Offset, chain[1].Extent), picture));
    // The header fields read next end at byte 8: four signature bytes, then width at 4 and height
    // at 6, two bytes each.
    ASSERT_GE(picture.size(), 8u);
    EXPECT_TRUE(ByteView(picture).matches(0, "TVBM", 4));
    EXPECT_EQ(ByteView(picture).u16or(4, 0), 640);  // centred on the screen
    EXPECT_EQ(ByteView(picture).u16or(6, 0), 480);
}

}  // namespace
}  // namespace modfuse::testing
