// The driver through the built binary: usage screens, argument forms, the
// error report and the exit codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/image_builder.h"
#include "support/run_binary.h"
#include "support/sums.h"

namespace modfuse::testing {
namespace {

// Ends with an empty line, and the expected standard output of the tests below starts with it, for
// failures as well as for usage screens.
const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";

// The usage screens as an 80-column console shows them: the /isa line is
// exactly 80 characters long and ends its row with its own line break, as a
// terminal's deferred wrap shows it; the output ends with a line break.
std::string Usage(const std::string& shown, bool longForm) {
    // `shown` is the program name as the screen prints it, which can differ from argv[0]. Callers
    // work out the shortened form themselves, so the tests check the shortening as well as the
    // text.
    const std::string n = shown;
    auto end = [&](const std::string& tail) { return n + tail + "\n"; };
    std::string s = kBanner;
    s += "Syntax:\n";
    s += "     " + end(" InputFile [/other] [8000:0] [RomFile|Release|Extract]");
    s += "     " + end(" InputFile [/D|logo|vga....] [RomFile|Release|Extract]");
    s += "          InputFile   : System BIOS to be added with Option ROMs\n";
    s += "          /D          : For display all combined ROMs informations in BIOS\n";
    s += "          /epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n";
    s += "          /logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n";
    s += "          /osb_logo|osb_logo1-7: Add OSB LOGO BitMap to System BIOS\n";
    s += "          /osb_bmp|osb_bmp1-7: Add OSB CPU BitMap to System BIOS\n";
    s += "          /oem0-7     : Add special OEM ROM to System BIOS\n";
    s += "          /err        : Return error code after executed\n";
    s += "          /btvga      : Add VGA ROM to Boot Rom Block Area.\n";
    s += "          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])\n";
    s += "          /vga, /logo, /pci, /tvkflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n";
    s += "          /hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group, /NoCompress\n";
    s += "          /jpeg|jpeg1-3: Add JPEG LOGO to System BIOS\n";
    s += "          /rpb        : Add RPB ROM to System BIOS\n";
    s += "          /ver        : Add version table of source code to System BIOS\n";
    s += "          /jpeg_eng   : Add JPEG engine to System BIOS\n";
    s += "          /nc_cpucode : Add non-compress cpu code\n";
    // The page prompt is part of the expected output even though the usage tests supply no key
    // press.
    s += "  - Page - [Press any key....]\n";
    s += "          /srom0-4    : Add software ROM\n";
    s += "          /setup0-1   : Add setup ROM\n";
    s += "          /biosf0-9     : Add BIOS feature ROM\n";
    s += "          /GV3            : Add GV3 ROM\n";
    s += "          RomFile     : File name of option ROM to add-in\n";
    s += "          noreserve   : No reserve system color for BMP logo\n";
    s += "          Release     : Release option ROM in current system BIOS\n";
    s += "          Extract     : Extract option ROM to File in current system BIOS\n";
    s += "                      <<< Examples >>>\n";
    s += "            " + end(" 6a69s000.bin /D");
    s += "            " + end(" 6a69s000.bin /VGA filename");
    s += "            " + n + " 6a69s000.bin /VGA filename /ERR\n";
    (void)longForm;
    return s;
}

// With no arguments at all the screen goes to standard output, standard error stays empty and the
// exit code is 0. The directory must stay empty too, so showing the screen may not leave a file
// behind.
TEST(Usage, ShortProgramNameByteForByte) {
    TempDir dir;
    RunResult r = RunModfuse({}, {.directory = dir.path(), .argv0 = "mf"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Usage("mf", false));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.Entries().empty());
}

// The path has 24 characters, so the folders between the drive and the file name are replaced by
// "...". The single argument is no keyword and names no action, which leads to the same screen as
// an empty command line.
TEST(Usage, LongProgramNameWithDriveLetter) {
    RunResult r = RunModfuse({"notakeyword"}, {.argv0 = "C:\\TOOLS\\BIN\\MODFUSE.EXE"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Usage("C:\\...\\MODFUSE.EXE", true));
}

TEST(Usage, TwentyCharactersSwitchToTheLongForm) {
    RunResult shortForm = RunModfuse({}, {.argv0 = "C:\\TOOLS\\MODFUSE.EX"});  // 19 characters
    EXPECT_EQ(shortForm.out, Usage("C:\\TOOLS\\MODFUSE.EX", false));
    RunResult longForm = RunModfuse({}, {.argv0 = "C:\\TOOLS\\MODFUSE.EXE"});  // 20 characters
    EXPECT_EQ(longForm.out, Usage("C:\\...\\MODFUSE.EXE", true));
}

// This path has 27 characters, over the limit for the drive form, yet it is cut to its last
// component and gets no "...".
TEST(Usage, PosixPathShowsItsLastComponent) {
    RunResult r = RunModfuse({}, {.argv0 = "/usr/local/bin/modfuse-tool"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Usage("modfuse-tool", false));
}

// Each line lacks an operand or an action, or has one argument too many. All of them must show the
// screen with exit code 0 and leave the image alone.
TEST(Usage, ShownForUnusableCommandLines) {
    TempDir dir;
    ImageBuilder(0x40000).Save(dir.file("image.bin"));
    const std::vector<std::vector<std::string>> lines = {
        {"image.bin"}, {"image.bin", "/vga"}, {"image.bin", "/D", "extra"}, {"image.bin", "/btvga"}, {"/btvga"},
    };
    for (const auto& args : lines) {
        // Setting _last to "image" names the existing image.bin, so the line with only /btvga is
        // turned down for its missing operand and not for want of an image.
        RunResult r = RunModfuse(args, {.directory = dir.path(), .argv0 = "mf", .env = {{"_last", "image"}}, .unset = {}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, Usage("mf", false)) << args.size();
    }
    Bytes after;
    ASSERT_TRUE(ReadWholeFile(dir.file("image.bin"), after));
    EXPECT_EQ(after, ImageBuilder(0x40000).bytes());
}

// Without an image argument the name comes from _last with ".bin" added: "6a69s000" becomes
// 6a69s000.bin. The first run needs the variable to be absent from the child's environment. Its
// exit code is 0 although it failed, so only the line on standard error tells a script what
// happened.
TEST(Driver, LastVariableNamesTheImage) {
    TempDir dir;
    RunResult unset = RunModfuse({"/D"}, {.directory = dir.path()});
    EXPECT_EQ(unset.exitCode, 0);
    EXPECT_EQ(unset.out, kBanner + "Not settype so unknow BIOS file name...\n");
    EXPECT_EQ(unset.err, "modfuse: failed: no image named (exit code 0; /err makes it 1)\n");

    RunResult set = RunModfuse({"/D"}, {.directory = dir.path(), .env = {{"_last", "6a69s000"}}});
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.out, kBanner + "6a69s000.bin file not found\n");
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Driver, MissingImage) {
    TempDir dir;
    // A failure with /err: exit code 1 (the legacy tool ended with 0).
    RunResult r = RunModfuse({"nothere.bin", "/vga", "v.rom", "/err"}, {.directory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + "nothere.bin file not found\n");
    EXPECT_EQ(r.err, "!!! the image could not be opened failed.\n");
    EXPECT_TRUE(dir.Entries().empty());
}

// Gives each test its own directory with a new image.bin, and keeps the same bytes in image_ for
// the comparison afterwards.
class DriverWithImage : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = SampleImage();
        WriteWholeFile(dir_.file("image.bin"), ByteView(image_));
    }
    // Adds only the directory. The arguments must name the image themselves.
    RunResult Run(const std::vector<std::string>& args) { return RunModfuse(args, {.directory = dir_.path()}); }
    // A failed ASSERT here returns from this helper only, and the calling test goes on with its
    // next line.
    void ExpectImageUnchanged() {
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(dir_.file("image.bin"), after));
        EXPECT_EQ(after, image_);
    }
    TempDir dir_;
    Bytes image_;
};

// Compares the exact output with and without /err. Under /err an extra empty line ends standard
// output, the failed kind is reported in a "!!! Combine" line and the exit code is 1. Without it
// the exit code is 0 and a "modfuse: failed" line names the kind.
TEST_F(DriverWithImage, UnopenableRomFileEndsTheRunAndIsReported) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{"image.bin", "/vga", "missing.rom", "/err"}, 1, kBanner + "\n",
         "Can't open missing.rom file\n\nimage.bin was left as it was\n!!! Combine VGA have some error.\n"},
        {{"image.bin", "/vga", "missing.rom"}, 0, kBanner,
         "Can't open missing.rom file\n\nimage.bin was left as it was\nmodfuse: failed: VGA (exit code 0; /err makes it 1)\n"},
        // /err where the operand goes is taken as the file name; the flag still counts.
        {{"image.bin", "/vga", "/err"}, 1, kBanner + "\n", "Can't open /err file\n\nimage.bin was left as it was\n!!! Combine VGA have some error.\n"},
        // /ncr runs as /pci and is reported under that name.
        {{"image.bin", "/ncr", "missing.rom", "/err"}, 1, kBanner + "\n",
         "Can't open missing.rom file\n\nimage.bin was left as it was\n!!! Combine PCI have some error.\n"},
        // Kinds above the 32 classic bits are reported too.
        {{"image.bin", "/epa4", "missing.bmp", "/err"}, 1, kBanner + "\n",
         "Can't open missing.bmp file\n\nimage.bin was left as it was\n!!! Combine EPA4 have some error.\n"},
        // The first failure ends the processing: the second pass never runs.
        {{"image.bin", "/logo1", "a.bmp", "/epa", "b.bmp", "/err"}, 1, kBanner + "\n",
         "Can't open a.bmp file\n\nimage.bin was left as it was\n!!! Combine LOGO1 have some error.\n"},
    };
    // The cases share one image that is not restored between them, so the single check after the
    // loop covers them all.
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2];
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[2];
    }
    ExpectImageUnchanged();
    // image.bin must be the only entry, so failed runs may not leave scratch files either.
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"image.bin"});
}

// The argument after /pci is itself a keyword, so /pci gets no operand. Unlike a file that cannot
// be opened, this does not end the run: /vga is still tried and fails on its own. The report lists
// VGA before PCI, so it does not follow the order of the command line.
TEST_F(DriverWithImage, NoOperandForAKindWithoutDefault) {
    RunResult r = Run({"image.bin", "/pci", "/vga", "missing.rom", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\nCan't open missing.rom file\n\nimage.bin was left as it was\n!!! Combine VGA have some error.\n!!! Combine PCI have some error.\n");
    ExpectImageUnchanged();
}

// A faulty argument stops the processing; it is a failure like any other
// (the legacy tool ended with exit code 0 even under /err).
TEST_F(DriverWithImage, FaultyArgumentsStopTheRunAsAFailure) {
    // The two cases fail at different points. In 80G0:0 the G is no hexadecimal digit, and the
    // fault is charged to the kind, Other. /group27 is refused as a keyword, so the report blames
    // the command line and has no line about the image being left as it was.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{"image.bin", "/other", "80G0:0", "rom.bin", "/err"}, 1, kBanner + "Input parameter 80G0:0 error.\n",
         "image.bin was left as it was\n!!! Combine Other have some error.\n"},
        {{"image.bin", "/group27", "g.bin"}, 0, kBanner + "Input parameter /group27 error.\n",
         "modfuse: failed: the command line (exit code 0; /err makes it 1)\n"},
    };
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    ExpectImageUnchanged();
}

TEST_F(DriverWithImage, IsaSegmentArgumentMustBeHexadecimal) {
    // The ROM file has to exist, so that the segment is the only thing wrong with the command.
    // /isa takes its segment after the file name, whereas /other takes it before.
    WriteWholeFile(dir_.file("a.rom"), ByteView(Bytes(512, 0)));
    RunResult r = Run({"image.bin", "/isa", "a.rom", "C8Z0:0", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + "Input parameter C8Z0:0 error.\n");
    ExpectImageUnchanged();
}

TEST_F(DriverWithImage, ANumberedGroupAfterTheFirstKeywordIsNoKeyword) {
    // Not a keyword, so it is the operand of /vga: a file name.
    RunResult r = Run({"image.bin", "/vga", "/group3", "x.bin", "/err"});
    // Exit code 1 shows that /err still counts although the stray x.bin stands before it.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Can't open /group3 file\n\nimage.bin was left as it was\n!!! Combine VGA have some error.\n");
    ExpectImageUnchanged();
}

}  // namespace
}  // namespace modfuse::testing

namespace modfuse::testing {
namespace {

// A failed pass does not undo the ones before it. /oem0 succeeds and its change stays in the file,
// then /vga fails and the run ends with exit code 1. The 16-bit word sum must still be 0, so the
// checksum has to be brought up to date even when a later pass fails.
TEST_F(DriverWithImage, AFailedRunUnderErrKeepsWorkedPassesWithCurrentChecksums) {
    WriteWholeFile(dir_.file("a.bin"), ByteView(Pattern(3000, 9)));
    RunResult r = Run({"image.bin", "/oem0", "a.bin", "/vga", "missing.rom", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("!!! Combine VGA have some error.\n"), std::string::npos) << r.err;
    Bytes after;
    ASSERT_TRUE(ReadWholeFile(dir_.file("image.bin"), after));
    EXPECT_NE(after, image_);
    EXPECT_EQ(WordSumOf(after), 0);
}

TEST_F(DriverWithImage, TheBootBlockKindIsNamedInTheReport) {
    // The sample image is not of the large layout: /btvga is refused without
    // a message. On a large image a refused ROM is reported by its keyword.
    ImageBuilder large(0x80000);
    large.Layout(0x70010, {.w8 = 0x7001, .w12 = 0xE000});
    large.SystemBios(0, 0x8000);
    large.BtBkVgaRom(0x78000);
    // Saved under a name of its own, beside the image.bin that SetUp wrote.
    large.Save(dir_.file("large.bin"));
    // The file exists and can be read, so the refusal concerns its contents: 1024 zero bytes
    // without the 0x55 0xAA start of a ROM.
    WriteWholeFile(dir_.file("notvga.rom"), ByteView(Bytes(1024, 0)));
    RunResult r = Run({"large.bin", "/btvga", "notvga.rom", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The ROM Not VGA BIOS\n\nlarge.bin was left as it was\n!!! Combine BTVGA have some error.\n");
}

}  // namespace
}  // namespace modfuse::testing
