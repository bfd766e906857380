// Extract of components already in the image: the expanded files, the names
// they are written under, and the scratch files around them.
#include "image/release_extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/release_fixture.h"
#include "payload/bitmap.h"
#include "support/file_converters.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/scripted_input.h"

namespace modfuse {
namespace {

using testing::ComponentImage;
using testing::FileBytes;
using testing::ImageBuilder;
using testing::MakeImage;
using testing::Pattern;
using testing::ReleaseExtractPass;
using testing::RunReleaseExtract;
using testing::ScratchDir;
using testing::ScriptedStdin;
using testing::StoredMember;

using Component = testing::ChainComponent;

constexpr std::uint32_t kChainStart = testing::kComponentChainStart;

// Lengths and seeds differ, so a component extracted in place of another shows up in the
// comparison.
const Bytes kA = Pattern(0x300, 11), kB = Pattern(0x401, 12), kC = Pattern(0x222, 13);

// These are names the pass may use for working files in the current directory; neither file may
// outlive the pass.
void ExpectNoScratchFiles() {
    EXPECT_FALSE(FileExists("FILE_BUF.BIN"));
    EXPECT_FALSE(FileExists("original.tmp"));
}

// Each case gets its own scratch directory and image, and the expected text includes the prompts,
// so the order of the questions is checked too. The scripted input answers them in turn: a slot
// first where more than one is taken, then the file name.
TEST(ExtractTest, WritesTheExpandedComponent) {
    struct Case {
        const char* what;
        std::vector<Component> chain;
        int option;
        std::uint16_t typeWord;
        std::string input;
        std::string out;
        std::string file;
        Bytes data;
    };
    // The slot is the type word's distance from the first of its kind: 0x4080 is slot 1 and 0x4082
    // slot 3. Slot 2 is missing, so the answer 3 must pick the second member; taken as a position
    // in the list it would find nothing.
    const std::vector<Component> vga = {{0x4080, "one.rom", kA}, {0x4082, "three.rom", kC}};
    // With one member in a group the menu is printed but no choice is asked, as the PCI case
    // shows: 0x4087 is one above 0x4086 and gets the letter B. Kinds with slots end their report
    // with a newline, the single kinds do not.
    const Case cases[] = {
        {"VGA slot 3, empty answer", vga, 1, 0x4080, "3\n\n",
         "VGA ROM - - - [1] : one.rom\nVGA ROM - - - [3] : three.rom\nEnter a choice:\n"
         "Enter an extract file Name :(three.rom) \n[VGA-3] ROM is extracted to three.rom\n",
         "three.rom", kC},
        {"empty answer takes the default", {{0x4001, "cpu.bin", kB}}, 8, 0x4001, "\n",
         "Enter an extract file Name :(cpu.bin) \n[CPUCODE] ROM is extracted to cpu.bin", "cpu.bin", kB},
        {"typed name", {{0x4003, "ACPITBL.BIN", kB}}, 10, 0x4003, "tables.out\n",
         "Enter an extract file Name :(ACPITBL.BIN) \n[ACPI] ROM is extracted to tables.out", "tables.out", kB},
        {"typed name that was a scratch file", {{0x4003, "acpi", kA}}, 10, 0x4003, "original.tmp\n",
         "Enter an extract file Name :(acpi) \n[ACPI] ROM is extracted to original.tmp", "original.tmp", kA},
        {"PCI ROM", {{0x4087, "scsi.rom", kA}}, 13, 0x4086, "\n",
         "PCI ROM - - - [B] : scsi.rom\nEnter an extract file Name :(scsi.rom) \n[PCI-B] ROM is extracted to scsi.rom\n",
         "scsi.rom", kA},
        {"empty component", {{0x8000, "empty.bin", {}}}, 4, 0x8000, "\n",
         "Enter an extract file Name :(empty.bin) \n[Other] ROM is extracted to empty.bin", "empty.bin", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ImageBuilder b = ComponentImage(c.chain);
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, c.option, c.typeWord, true, c.input);
        EXPECT_EQ(pass.out.out, c.out);
        EXPECT_EQ(pass.out.err, "");
        EXPECT_TRUE(FileBytes(c.file) == c.data);
        // Here the user's own file carries a scratch name, so its presence is right; the listing
        // below still shows that nothing else is left.
        if (c.file != "original.tmp") {
            ExpectNoScratchFiles();
        }
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(".")) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, (std::vector<std::string>{c.file}));
        // Extracting only reads: neither the image bytes nor the Changed flag may move.
        EXPECT_TRUE(image.Data == b.bytes());
        EXPECT_FALSE(image.Changed);
        EXPECT_TRUE(pass.state.ErrorBits.none());
    }
}

// An ISA ROM keeps its segment in the TypeSuffix bytes, written after the
// header sum; the copy handed to the codec has them cleared again.
TEST(ExtractTest, IsaSegmentRoundTrip) {
    ScratchDir dir;
    ImageBuilder b = ComponentImage({{0x4003, "acpi.bin", kA}});
    // The next member begins one byte after the stored bytes of the first. At another offset the
    // chain would not lead to the ISA ROM.
    std::uint32_t at = kChainStart + static_cast<std::uint32_t>(StoredMember("acpi.bin", 0x4003, kA).size()) + 1;
    b.Member(at, StoredMember("isa.rom", 0x40A2, kB));
    // 0xC800 goes into the finished image, after the builder has worked out the header sum. The
    // comparison with b.bytes() at the end shows that the segment stays there and is cleared in
    // the copy alone.
    b.PutU16(at + 15, 0xC800);
    BiosImage image = MakeImage(b.bytes());
    ReleaseExtractPass pass = RunReleaseExtract(image, 17, 0x40A0, true, "\n");
    EXPECT_EQ(pass.out.out,
              "ISA ROM - - - [C] : isa.rom\n"
              "Enter an extract file Name :(isa.rom) \n[ISA-C] ROM is extracted to isa.rom\n");
    EXPECT_TRUE(FileBytes("isa.rom") == kB);
    ExpectNoScratchFiles();
    EXPECT_TRUE(image.Data == b.bytes());
}

// A name from the image is outside input: the default keeps only its last
// path component, and names that leave no file name are refused.
TEST(ExtractTest, DefaultNameStaysInTheCurrentDirectory) {
    struct Case {
        std::string member;
        std::string file;  // empty: refused
        std::string out;
    };
    const std::string refused = "\nThe name \"..\" in the image is no file name here;\n"
                                "type a name to extract the component.\n";
    // Slash and backslash both separate path components. The name ends at a NUL before its last
    // component is taken: the 13-byte string gives 6bx.txt, where the other order would give 6kv_.
    // Refused are names whose last component is empty, one dot or two dots, and their prompt shows
    // the whole name.
    const Case cases[] = {
        {"../../x", "x", "Enter an extract file Name :(x) \n[ACPI] ROM is extracted to x"},
        {"/tmp/x", "x", "Enter an extract file Name :(x) \n[ACPI] ROM is extracted to x"},
        {"dir/sub\\x", "x", "Enter an extract file Name :(x) \n[ACPI] ROM is extracted to x"},
        {"..\\driver\\EP22313.ROM", "EP22313.ROM",
         "Enter an extract file Name :(EP22313.ROM) \n[ACPI] ROM is extracted to EP22313.ROM"},
        {std::string("6bx.txt\0/6kv_", 13), "6bx.txt",
         "Enter an extract file Name :(6bx.txt) \n[ACPI] ROM is extracted to 6bx.txt"},
        {"..", "", "Enter an extract file Name :(..) " + refused},
        {".", "",
         "Enter an extract file Name :(.) \nThe name \".\" in the image is no file name here;\n"
         "type a name to extract the component.\n"},
        {"dir/", "",
         "Enter an extract file Name :(dir/) \nThe name \"dir/\" in the image is no file name here;\n"
         "type a name to extract the component.\n"},
        {"a\\..", "",
         "Enter an extract file Name :(a\\..) \nThe name \"a\\..\" in the image is no file name here;\n"
         "type a name to extract the component.\n"},
    };
    // Something else may own /tmp/x, so its absence is demanded only if it was absent before.
    const bool tmpXExisted = std::filesystem::exists("/tmp/x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        ScratchDir dir;
        std::filesystem::create_directories("a/b");
        // Two levels down, so that a raw ../../x would still land inside the scratch directory,
        // where the recursive listing counts it.
        std::filesystem::current_path("a/b");
        ImageBuilder b = ComponentImage({{0x4003, c.member, kC}});
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, 10, 0x4003, true, "\n");
        EXPECT_EQ(pass.out.out, c.out);
        if (c.file.empty()) {
            // Error bit 9 marks a failed extract; the tests of unusable answers and of existing
            // files look for the same bit.
            EXPECT_TRUE(pass.state.ErrorBits.test(9));
        } else {
            EXPECT_TRUE(FileBytes(c.file) == kC);
        }
        ExpectNoScratchFiles();
        // Nothing but the extracted file in the current directory, nothing above it.
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, c.file.empty() ? 2u : 3u);  // a, a/b and the file
    }
    if (!tmpXExisted) {
        EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
    }
}

// Names from the image are printed through the printable form in the menu
// and the prompt; a name typed by the user is taken as given.
TEST(ExtractTest, PrintsImageNamesSafelyAndTakesTypedNamesAsGiven) {
    ScratchDir dir;
    std::filesystem::create_directory("sub");
    // Escape and tab each turn into one question mark. The rest of the escape sequence, [2J, is
    // printable and stays as plain text.
    ImageBuilder b = ComponentImage({{0x4080, "a\x1b[2Jb", kA}, {0x4081, "c\td", kB}});
    BiosImage image = MakeImage(b.bytes());
    // The typed sub/o keeps its folder, whereas a name from the image would be cut down to o.
    ReleaseExtractPass pass = RunReleaseExtract(image, 1, 0x4080, true, "2\nsub/o\n");
    EXPECT_EQ(pass.out.out,
              "VGA ROM - - - [1] : a?[2Jb\nVGA ROM - - - [2] : c?d\nEnter a choice:\n"
              "Enter an extract file Name :(c?d) \n[VGA-2] ROM is extracted to sub/o\n");
    EXPECT_TRUE(FileBytes("sub/o") == kB);
}

// A name too long to be one is asked for again; the end of the input, a NUL
// byte or three unusable answers end the pass with a failure, and nothing
// is written.
TEST(ExtractTest, UnusableAnswersEndThePrompt) {
    const std::string prompt = "Enter an extract file Name :(acpi.bin) ";
    // The message puts the limit at 255, so the 256 characters used below are the first length
    // over it.
    const std::string tooLong = "The answer is longer than 255 characters.\n";
    struct Case {
        const char* what;
        std::string input, out, con;
    };
    // Prompts and the complaint about length go to standard output, the final message to con. The
    // 400 k's end without a newline and still count as the third try. The limit on tries keeps
    // scripted input from holding the pass in the prompt.
    const Case cases[] = {
        {"end of input", "", prompt + "\n", "No answer: the input ended; nothing was changed\n"},
        {"NUL bytes", std::string(4096, '\0'), prompt + "\n", "No answer: the input ended; nothing was changed\n"},
        {"too long, then the end", std::string(256, 'n') + "\n", prompt + "\n" + tooLong + prompt + "\n",
         "No answer: the input ended; nothing was changed\n"},
        {"three times too long", std::string(256, 'n') + "\n" + std::string(300, 'm') + "\n" + std::string(400, 'k'),
         prompt + "\n" + tooLong + prompt + "\n" + tooLong + prompt + "\n" + tooLong,
         "No usable answer after 3 tries; nothing was changed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ImageBuilder b = ComponentImage({{0x4003, "acpi.bin", kA}});
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, 10, 0x4003, true, c.input);
        EXPECT_EQ(pass.out.out, c.out);
        EXPECT_EQ(pass.out.con, c.con);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        EXPECT_TRUE(pass.state.ErrorBits.test(9));
    }
}

// An existing file is never replaced without consent: without a terminal
// the pass refuses, with --force the file is replaced in one step. A folder
// of that name cannot be replaced at all.
TEST(ExtractTest, AnExistingFileIsReplacedOnlyWithConsent) {
    struct Case {
        const char* what;
        bool folder, force;
        std::string con;
        bool replaced;
    };
    // The check for an existing name covers folders too, and --force lifts only that check: a
    // folder then fails at the write itself, with the system's reason in the message.
    const Case cases[] = {
        {"file, no consent", false, false,
         "acpi.bin exists; nothing was extracted (give --force to overwrite it, or --name for another name)\n", false},
        {"file, --force", false, true, "", true},
        {"folder, no consent", true, false,
         "acpi.bin exists; nothing was extracted (give --force to overwrite it, or --name for another name)\n", false},
        {"folder, --force", true, true, "cannot write acpi.bin: Is a directory; nothing was extracted\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Seven bytes of old content cannot be confused with the 0x300 bytes of kA, and a partly
        // written file would match neither.
        if (c.folder) std::filesystem::create_directory("acpi.bin");
        else ASSERT_TRUE(WriteWholeFile("acpi.bin", ByteView(Pattern(7))));
        ImageBuilder b = ComponentImage({{0x4003, "acpi.bin", kA}});
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, 10, 0x4003, true, "\n", 0, c.force);
        EXPECT_EQ(pass.out.con, c.con);
        if (c.replaced) {
            EXPECT_TRUE(FileBytes("acpi.bin") == kA);
            EXPECT_TRUE(pass.state.ErrorBits.none());
        } else {
            if (!c.folder) {
                EXPECT_TRUE(FileBytes("acpi.bin") == Pattern(7));
            }
            EXPECT_TRUE(pass.state.ErrorBits.test(9));
        }
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);  // no temporary file is left beside it
    }
}

// Logos and EPA pictures come back as standard bitmap files; other kinds
// keep the expanded bytes as they are.
TEST(ExtractTest, LogoAndEpaBecomeStandardBitmaps) {
    Bytes logo;
    ASSERT_TRUE(ReadWholeFile(std::string(MODFUSE_TEST_DATA) + "/bitmaps/grad16.logo", logo));
    struct Case {
        int option;
        std::uint16_t typeWord;
        const char* report;
        bool converted;
    };
    // The three cases store the same picture bytes, so a difference in the result can come only
    // from the component's kind.
    const Case cases[] = {
        {5, 0x4000, "[Logo] ROM is extracted to pic", true},
        {9, 0x4002, "[EPA] ROM is extracted to pic", true},
        {10, 0x4003, "[ACPI] ROM is extracted to pic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ScratchDir dir;
        Bytes expected = logo;
        if (c.converted) {
            // The expected file comes from the same converter, run on a copy: the test shows that
            // the pass converts, not that the conversion itself is right. The BM check rules out a
            // converter that left the bytes as they were, which would make the comparison prove
            // nothing.
            ASSERT_TRUE(WriteWholeFile("expected.bmp", ByteView(logo)));
            BeginCapture();
            ConvertToStandardBitmap("expected.bmp");
            EndCapture();
            expected = FileBytes("expected.bmp");
            ASSERT_TRUE(expected.size() > 2 && expected[0] == 'B' && expected[1] == 'M');
            RemoveFile("expected.bmp");
        }
        ImageBuilder b = ComponentImage({{c.typeWord, "pic", logo}});
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, c.option, c.typeWord, true, "\n");
        EXPECT_EQ(pass.out.out, std::string("Enter an extract file Name :(pic) \n") + c.report);
        EXPECT_TRUE(FileBytes("pic") == expected);
        ExpectNoScratchFiles();
    }
}

// Bytes whose Crc16 differs from the header's: the codec says so on standard
// error, and the file is kept for the user to look at.
TEST(ExtractTest, CrcMismatchIsReportedAndTheFileKept) {
    ScratchDir dir;
    ImageBuilder b = ComponentImage({{0x4003, "acpi.bin", kA}});
    // StoredMember keeps the payload uncompressed at its end, so taking off the payload's size
    // gives the offset of the first data byte.
    const std::uint32_t data = kChainStart + static_cast<std::uint32_t>(StoredMember("acpi.bin", 0x4003, kA).size()) -
                               static_cast<std::uint32_t>(kA.size());
    // One flipped bit in data byte 5 leaves the header and its sizes intact, so the member is
    // still found and only the Crc16 fails.
    b.bytes()[data + 5] ^= 0x40;
    Bytes damaged = kA;
    damaged[5] ^= 0x40;
    BiosImage image = MakeImage(b.bytes());
    ReleaseExtractPass pass = RunReleaseExtract(image, 10, 0x4003, true, "\n");
    EXPECT_EQ(pass.out.out, "Enter an extract file Name :(acpi.bin) \n[ACPI] ROM is extracted to acpi.bin");
    // Only a fragment is looked for, since the codec words the rest of the message.
    EXPECT_NE(pass.out.err.find("CRC error"), std::string::npos) << pass.out.err;
    EXPECT_TRUE(FileBytes("acpi.bin") == damaged);
    ExpectNoScratchFiles();
}

}  // namespace
}  // namespace modfuse
