// What a run may and may not do to the files around it, through the built
// binary: no scratch files (and no writing through links planted under their
// old names), extract that never overwrites without consent, prompts that end,
// the image file's kind, mode, owner and folder, locking, interrupts, damaged
// members, exit codes, output channels and unknown images.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "payload/payload_fixtures.h"
#include "support/image_builder.h"
#include "support/microcode_records.h"
#include "support/portable.h"
#include "support/process_runner.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// Root may write what its mode bits forbid; Windows has no such user.
bool RunsAsRoot() {
#ifdef _WIN32
    return false;
#else
    // The effective user id is the one that permission checks go by, so a set-uid test binary is
    // judged by what it may really write.
    return ::geteuid() == 0;
#endif
}

namespace fs = std::filesystem;

// The line break belongs to the text, so a search for it also proves that the message ends its
// line there.
const std::string kNoAnswer = "No answer: the input ended; nothing was changed\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of `text` that begin with `prefix`.
int LinesStartingWith(const std::string& text, const std::string& prefix) {
    // Walks the text line by line. A last line without a line break is counted too: its end is
    // taken as the text's size, which puts `at` past the size and ends the loop. Empty text gives
    // 0. The prefix must hold no line break, since the comparison is not cut at the end of the
    // line.
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) ++n;
        at = end + 1;
    }
    return n;
}

// A 16-colour BMP of 32 x 16 pixels in the standard VGA colours.
Bytes SixteenColourBmp() {
    // Rows are red, green, blue: row 1, {0, 0, 170}, is dark blue. The palette entries below are
    // filled back to front, since a BMP palette stores blue first.
    static const std::uint8_t kVga[16][3] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                            {170, 0, 0},     {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                            {85, 85, 85},    {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                            {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    BmpPicture p;
    p.bits = 4;
    p.width = 32;
    p.height = 16;
    for (const auto& c : kVga) p.palette.push_back(Colour{c[2], c[1], c[0], 0});
    // Runs of three equal pixels, with indices that stay within 0 to 15 and so fit four bits. The
    // pattern repeats after 48 pixels while a row has 32, so neighbouring rows differ: row 0
    // begins with index 0, row 1 with 32 / 3 = 10.
    for (std::uint32_t i = 0; i < p.width * p.height; ++i) p.pixels.push_back(static_cast<std::uint8_t>((i / 3) % 16));
    return MakeBmp(p);
}

// Sets the depth and the size but hands over no palette and no pixels. That is enough for its one
// use here, a refusal that is about the colour depth.
Bytes TrueColourBmp() {
    BmpPicture p;
    p.bits = 24;
    p.width = 16;
    p.height = 8;
    return MakeBmp(p);
}

// The signature of a PNG file and one IHDR chunk whose 13 data bytes and 4 checksum bytes are
// zero, with no image data after it: recognisable as PNG, but not readable as a picture.
Bytes PngStart() {
    // The length 16 is needed because the literal holds zero bytes, at which a plain conversion to
    // a string would stop: 8 bytes of signature, 4 of chunk length (the \r is 13) and 4 of chunk
    // name. The 17 zeros after it are the chunk's 13 data bytes and its 4 checksum bytes.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(17, '\0');
    return Bytes(png.begin(), png.end());
}

// Text that compresses, so that an add of it takes the compressor a while.
Bytes Prose(std::size_t size, std::uint32_t seed) {
    // Picks words and number suffixes by pseudo-random bytes, giving text such as "option17
    // table203 ". A different seed gives a different text of the same kind, which lets a test tell
    // two payloads apart.
    static const char* kWords[] = {"alpha", "option", "table", "vector", "entry", "code", "shadow", "segment"};
    Bytes noise = Pattern(size, seed), text;
    // With a size of 0 the loop body does not run, so the remainders by `size` below never divide
    // by zero.
    for (std::size_t i = 0; text.size() < size; ++i) {
        std::string w = std::string(kWords[noise[i % size] % 8]) + std::to_string(noise[(i * 7) % size]) + " ";
        text.insert(text.end(), w.begin(), w.end());
    }
    // The loop stops at the first word that reaches the size, so the last word may overshoot and
    // is cut here.
    text.resize(size);
    return text;
}

// A DOS executable: a header of two paragraphs ("MZ", the paragraph count in
// its word at 8) and its load image.
Bytes DosProgram(const Bytes& loadImage) {
    // A paragraph is 16 bytes, so the two-paragraph header takes 32 bytes and the load image
    // starts at offset 32. The count at 8 is a little-endian word whose high byte stays 0. If the
    // header size changes, the 32 here, the 2 below and the copy offset must change together.
    Bytes exe(32 + loadImage.size(), 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[8] = 2;
    std::copy(loadImage.begin(), loadImage.end(), exe.begin() + 32);
    return exe;
}

// A 256 KB image with a VGA ROM and a CPU code member of `updates` microcode records.
Bytes ImageWithMicrocode(int updates) {
    // The records are numbered upwards from 0x0630, so the highest number tells how many there
    // are: 5 updates end with 0634 and 4 with 0633. The listing tests look for those two numbers,
    // so the start value must stay in step with them.
    std::vector<Bytes> records;
    for (int i = 0; i < updates; ++i)
        records.push_back(Update(static_cast<std::uint32_t>(0x0630 + i), static_cast<std::uint32_t>(0x10 + i), 1, true,
                                 0, 2048, static_cast<std::uint32_t>(i + 1)));
    ImageBuilder b(0x40000);
    b.Layout(0x2F010, {.w8 = 0xE000, .w12 = 0xE000});
    b.SystemBios(0, 0x8000);
    b.Chain(0x10000, {StoredMember("vgabios.rom", 0x4080, Pattern(0x3000, 2)),
                      StoredMember("CPUCODE.BIN", 0x4001, Join(records))});
    return b.bytes();
}

// The names of the members of an image file's chain.
std::vector<std::string> MemberNames(const std::string& path) {
    // Reads the file anew on each call, so the answer is what a run left on disk and not what the
    // test holds in memory. Names come in chain order, and a name that occurs twice is listed
    // twice.
    Bytes data;
    EXPECT_TRUE(ReadWholeFile(path, data)) << path;
    std::vector<std::string> names;
    for (const ChainItem& item : ChainOf(Open(data))) names.push_back(item.Header.MemberName);
    return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The names of a folder's entries that begin with "." and `name`: the
// temporary files of a write-back of `name`.
std::vector<std::string> HiddenTemps(const TempDir& dir, const std::string& name) {
    // Finding the prefix at position 0 is a "begins with" test. For "image.bin" it catches a name
    // such as ".image.bin.x" but not "image.bin" itself.
    std::vector<std::string> found;
    for (const std::string& e : dir.Entries())
        if (e.rfind("." + name, 0) == 0) found.push_back(e);
    return found;
}

// Each test in a fresh folder, with the sample image as "image.bin" and a few payloads.
class SafetyDir : public ::testing::Test {
protected:
    // A skip in SetUp also skips the test body, so a build without the binary or without the image
    // layout reports skipped tests instead of failures. The two checks come first because the
    // sample image is built right after them.
    void SetUp() override {
        if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
        if (!LayoutAvailable()) GTEST_SKIP() << "image layout not in this build";
        // The baseline for ExpectImageUnchanged. A test that edits image.bin on purpose and then
        // wants that check must load the file into image_ again, as TwoVgaRoms does.
        image_ = SampleImage();
        Save("image.bin", image_);
        Save("vga.rom", ReadRom("r01_vga_pci_a.rom"));
    }
    void Save(const std::string& name, const Bytes& bytes) {
        // A fatal assertion in a helper returns from the helper alone. The calling test is marked
        // as failed but goes on, unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(WriteWholeFile(dir_.file(name), ByteView(bytes))) << name;
    }
    // Uses EXPECT because the fatal form needs a function that returns void. After a failed read
    // the test goes on with whatever is in the buffer, so a comparison that follows may fail as
    // well.
    Bytes Load(const std::string& name) const {
        Bytes b;
        EXPECT_TRUE(ReadWholeFile(dir_.file(name), b)) << name;
        return b;
    }
    // A run with standard input closed, or read from a file that holds `input`
    // (kept outside the folder); one that does not end in time is killed.
    ProcessResult Run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        // Without `input` standard input is closed; with an empty string it is an open file that
        // ends at once. The prompt tests try both, so the two must stay distinct here.
        StartOptions options{.directory = dir_.path()};
        if (input) {
            // The input file lives in its own folder because many tests compare the full list of
            // entries of dir_, where an extra file would show up.
            options.inputPath = inputs_.file("input");
            EXPECT_TRUE(WriteWholeFile(options.inputPath, ByteView(Bytes(input->begin(), input->end()))));
        }
        StartedRun run(args, options);
        // Ten seconds is the limit for a run that waits for an answer for ever. A timeout is
        // recorded as a failure, but the result is still returned so that the caller's own checks
        // can print the output.
        ProcessResult r = run.Wait(10000);
        EXPECT_FALSE(r.timedOut) << "the run did not end";
        return r;
    }
    // The sample image with a second VGA ROM ("vga.rom"), so that /vga shows its slot menu.
    void TwoVgaRoms() {
        // Leaves "vgabios.rom" in slot 1 and "vga.rom" in slot 2, an order that the tests with
        // --slot depend on. The edited image becomes the new baseline in image_. Callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE, as a test that went on with a single VGA ROM would not
        // reach the menu.
        ProcessResult r = Run({"image.bin", "/vga", "vga.rom", "/err"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        image_ = Load("image.bin");
        ASSERT_TRUE(Holds(MemberNames(dir_.file("image.bin")), "vgabios.rom"));
        ASSERT_TRUE(Holds(MemberNames(dir_.file("image.bin")), "vga.rom"));
    }
    void ExpectImageUnchanged() { EXPECT_TRUE(Load("image.bin") == image_) << "the image changed"; }

    // dir_ is the folder the runs work in and whose entries are compared; inputs_ holds the
    // answers for standard input.
    TempDir dir_, inputs_;
    Bytes image_;
};

// ---------------------------------------------------------------------------
// Scratch files and the member name.

// The names under which the old tool kept its scratch files in the current folder.
const std::vector<std::string> kScratchNames = {"bios.rom",     "tempbios.rom", "original.tmp", "FILE_BUF.BIN",
                                                "FILE_BUF.STV", "FILE_TEM.STV", "CPU_FILE.STV", "StdBMP.BMP",
                                                "TavikBmp.bmp", "TavikMIB.doc", "TVK-JPEG.BIN"};

using SafetyScratch = SafetyDir;

// Puts a link under each scratch name and runs a series of commands over them. After each command
// the links must still be links with the same target, the file outside must hold its old bytes,
// and the folder must have gained nothing but the files the command was asked for.
TEST_F(SafetyScratch, PlantedLinksUnderTheOldScratchNamesAreNeverWrittenThrough) {
    MODFUSE_SKIP_ON_WINDOWS("symbolic links need a privilege (or developer mode) on Windows");
    TempDir outside;
    // Known bytes of an odd length, so that a write through a link shows as changed content or as
    // a changed size.
    const Bytes victim = Pattern(777, 42);
    ASSERT_TRUE(WriteWholeFile(outside.file("victim"), ByteView(victim)));
    Save("pic.bmp", SixteenColourBmp());
    Save("doc.txt", Prose(3000, 8));
    Save("photo.jpg", Pattern(2500, 9));
    Save("cpu.exe", DosProgram(Pattern(2048, 10)));

    struct Command {
        std::vector<std::string> args;
        std::vector<std::string> creates;  // the files the user asked for
    };
    // The order matters, since the commands work one after another on the same image: the VGA
    // extract from slot 2 needs the ROM that the first command adds, and the logo and MIB extracts
    // come after the adds of the same kinds.
    const Command commands[] = {
        {{"image.bin", "/vga", "vga.rom", "/err"}, {}},
        {{"image.bin", "/logo", "pic.bmp", "/err"}, {}},
        {{"image.bin", "/mib", "doc.txt", "/err"}, {}},
        {{"image.bin", "/JPEG", "photo.jpg", "/err"}, {}},
        {{"image.bin", "/cpucode", "cpu.exe", "/err"}, {}},
        {{"image.bin", "/D"}, {}},
        {{"image.bin", "/vga", "extract", "--slot", "2", "--name", "vga.out", "/err"}, {"vga.out"}},
        {{"image.bin", "/logo", "extract", "--name", "logo.out", "/err"}, {"logo.out"}},
        {{"image.bin", "/mib", "extract", "--name", "mib.out", "/err"}, {"mib.out"}},
        {{"image.bin", "/acpi", "release", "/err"}, {}},
    };
    // Links to a file outside the folder, then links whose target is missing.
    for (const std::string& target : {outside.file("victim"), outside.file("missing")}) {
        SCOPED_TRACE(target);
        // The round before has edited the image and written the extract files. Without this reset
        // the ACPI release would find its member gone, and the extracts would be refused because
        // their files exist.
        Save("image.bin", SampleImage());
        for (const std::string& name : {std::string("vga.out"), std::string("logo.out"), std::string("mib.out")})
            RemoveFile(dir_.file(name));
        for (const std::string& name : kScratchNames) {
            // Creating a link fails when the name is taken, and in the second round the links of
            // the first are still there.
            RemoveFile(dir_.file(name));
            std::error_code made;
            fs::create_symlink(target, dir_.file(name), made);
            ASSERT_FALSE(made) << name;
        }
        for (const Command& command : commands) {
            SCOPED_TRACE(command.args[1] + " " + (command.args.size() > 2 ? command.args[2] : ""));
            // The expected listing is taken before the run and extended by the files the command
            // creates. It is sorted because the comparison with Entries() depends on the order.
            std::vector<std::string> expected = dir_.Entries();
            expected.insert(expected.end(), command.creates.begin(), command.creates.end());
            std::sort(expected.begin(), expected.end());
            const Bytes before = Load("image.bin");
            ProcessResult r = Run(command.args);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(dir_.Entries(), expected);
            // Adds and releases must change the image; otherwise a command that stopped early
            // would pass the link checks without having tested anything. Extracts and the listing
            // are left out since they do not edit.
            if (command.creates.empty() && command.args[1] != "/D") {
                EXPECT_FALSE(Load("image.bin") == before) << "the command did nothing";
            }
            for (const std::string& name : kScratchNames) {
                std::error_code ec;
                // symlink_status looks at the link itself; the plain status call would follow it
                // and report on the target, or fail on the links whose target is missing.
                const fs::file_status st = fs::symlink_status(dir_.file(name), ec);
                ASSERT_FALSE(ec) << name;
                EXPECT_TRUE(fs::is_symlink(st)) << name << " is no longer a link";
                EXPECT_EQ(fs::read_symlink(dir_.file(name)).string(), target) << name;
            }
            EXPECT_TRUE(FileBytes(outside.file("victim")) == victim) << "written through a link";
            // Opening a dangling link for writing creates its target, so this catches a write that
            // the comparison with the victim cannot see.
            EXPECT_FALSE(FileExists(outside.file("missing"))) << "created through a link";
        }
    }
    // The whole folder is compared, so a stray file next to the victim under another name is
    // caught too.
    EXPECT_EQ(outside.Entries(), std::vector<std::string>{"victim"});
}

// Here the file with the link's name is one that the command is meant to write. The link must give
// way to a regular file with the new content, while the file it pointed to keeps its bytes.
TEST_F(SafetyScratch, ProductFilesReplaceALinkByARegularFile) {
    MODFUSE_SKIP_ON_WINDOWS("symbolic links need a privilege (or developer mode) on Windows");
    TempDir outside;
    const Bytes victim = Pattern(500, 77);
    ASSERT_TRUE(WriteWholeFile(outside.file("victim"), ByteView(victim)));
    // Two different load images, so that a product file with the content of the other case would
    // be noticed.
    const Bytes cpuLoad = Pattern(2048, 12), ncLoad = Pattern(2048, 13);
    Save("CPUCODE.EXE", DosProgram(cpuLoad));
    Save("nc.exe", DosProgram(ncLoad));
    struct Case {
        std::vector<std::string> args;
        std::string product;
        Bytes content;
    } cases[] = {
        // /cpucode without a file takes the load image of CPUCODE.EXE.
        {{"image.bin", "/cpucode"}, "CPUCODE.BIN", cpuLoad},
        {{"image.bin", "/NC_CPUCODE", "nc.exe"}, "NCPUCODE.BIN", ncLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        std::error_code made;
        fs::create_symlink(outside.file("victim"), dir_.file(c.product), made);
        ASSERT_FALSE(made);
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The commands are given without /err, where a failed pass still ends with exit code 0.
        // The failure line on standard error is what tells success from failure here.
        EXPECT_FALSE(Contains(r.err, "modfuse: failed: ")) << r.err;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(dir_.file(c.product), ec);
        ASSERT_FALSE(ec);
        EXPECT_TRUE(fs::is_regular_file(st)) << "the link was not replaced";
        // The product holds the load image alone: 2048 bytes of the 2080-byte executable, without
        // the 32 bytes of its header.
        EXPECT_TRUE(Load(c.product) == c.content);
        EXPECT_TRUE(FileBytes(outside.file("victim")) == victim) << "written through the link";
        // The replacement must not leave its temporary file beside the product.
        EXPECT_TRUE(HiddenTemps(dir_, c.product).empty());
    }
    EXPECT_EQ(outside.Entries(), std::vector<std::string>{"victim"});
}

// The ROM is given by a relative path through a sibling folder; the chain must hold "vga.rom" and
// not the path as it was typed.
TEST_F(SafetyScratch, TheStoredMemberNameIsTheBaseNameOfTheRomFile) {
    ASSERT_TRUE(fs::create_directories(dir_.file("work/roms")));
    ASSERT_TRUE(fs::create_directories(dir_.file("work/here")));
    Save("work/roms/vga.rom", ReadRom("r01_vga_pci_a.rom"));
    fs::copy_file(dir_.file("image.bin"), dir_.file("work/here/img.bin"));
    // Started directly because Run() works in the top folder, while this test needs a current
    // folder from which "../roms" leads to the ROM.
    RunResult r = RunModfuse({"img.bin", "/vga", "../roms/vga.rom", "/err"}, {.directory = dir_.file("work/here")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> names = MemberNames(dir_.file("work/here/img.bin"));
    EXPECT_TRUE(Holds(names, "vga.rom"));
    EXPECT_FALSE(Holds(names, "../roms/vga.rom"));
}

// ---------------------------------------------------------------------------
// Extract and an existing file.

using SafetyExtract = SafetyDir;

// Covers a name given with --name and two default names that clash: one with the image file
// itself, one with the picture the logo came from. Each clash must be refused with and without
// /err and leave the folder as it was.
TEST_F(SafetyExtract, AnExistingFileIsReplacedOnlyWithForce) {
    Save("pic.bmp", SixteenColourBmp());
    // Makes "pic.bmp" the name of the logo member, and thereby the default name for the logo
    // extract in the third case.
    ASSERT_EQ(Run({"image.bin", "/logo", "pic.bmp", "/err"}).exitCode, 0);
    image_ = Load("image.bin");
    const Bytes vgaData = Pattern(0x3000, 2);  // the sample image's VGA ROM
    struct Case {
        const char* what;
        std::string imageName;  // the image file, a copy of image.bin
        std::vector<std::string> args;
        // No value means closed standard input, for the case that asks nothing. "\n" is an empty
        // answer at the name prompt, which accepts the default name.
        std::optional<std::string> input;
        std::string existing;
    } cases[] = {
        {"--name of an existing file", "image.bin", {"/vga", "extract", "--name", "keep.rom"}, std::nullopt, "keep.rom"},
        {"the default name is the image itself", "vgabios.rom", {"/vga", "extract"}, "\n", "vgabios.rom"},
        {"the default name is the user's picture", "image.bin", {"/logo", "extract"}, "\n", "pic.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.imageName != "image.bin") Save(c.imageName, image_);
        // Creates the clashing file where there is none yet: in the second case it is the image
        // copy saved above, in the third the picture from the start. So this writes keep.rom
        // alone.
        if (c.existing != c.imageName && c.existing != "pic.bmp") Save(c.existing, Pattern(99, 5));
        const Bytes existing = Load(c.existing);
        // Taken after the clashing file is in place, so the comparison below shows both that
        // nothing was added and that nothing was removed.
        const std::vector<std::string> entries = dir_.Entries();
        const std::string refusal =
            c.existing + " exists; nothing was extracted (give --force to overwrite it, or --name for another name)\n";
        // The same refusal is reported in two ways: without /err as exit code 0 with one "modfuse:
        // failed: " line, with /err as exit code 1 without that line.
        for (bool err : {false, true}) {
            std::vector<std::string> args = {c.imageName};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (err) args.push_back("/err");
            ProcessResult r = Run(args, c.input);
            EXPECT_EQ(r.exitCode, err ? 1 : 0) << r.err;
            EXPECT_TRUE(Contains(r.err, refusal)) << r.err;
            EXPECT_EQ(LinesStartingWith(r.err, "modfuse: failed: "), err ? 0 : 1) << r.err;
            EXPECT_TRUE(Load(c.existing) == existing);
            // In the second case the image is also the file the extract would have written, so
            // this covers an image replaced by one of its own members.
            EXPECT_TRUE(Load(c.imageName) == image_);
            EXPECT_EQ(dir_.Entries(), entries);
        }
    }
    // With --force the file is replaced by the member.
    ProcessResult r = Run({"image.bin", "/vga", "extract", "--name", "keep.rom", "--force", "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // keep.rom still holds the 99 bytes from the first case, so this is a real overwrite and not a
    // new file.
    EXPECT_TRUE(Load("keep.rom") == vgaData);
    ExpectImageUnchanged();
}

// A round trip through a member added with /NoCompress: the bytes that come out must be those that
// went in, and the CRC check must accept them.
TEST_F(SafetyExtract, AStoredMemberExtractsWithoutACrcComplaint) {
    const Bytes data = Pattern(1000, 31);
    Save("a.bin", data);
    ProcessResult add = Run({"image.bin", "/NoCompress", "a.bin", "/err"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ProcessResult r = Run({"image.bin", "/NoCompress", "extract", "--name", "out.bin", "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Load("out.bin") == data);
    // Both channels are searched, so the test does not depend on which of them carries the
    // complaint.
    EXPECT_FALSE(Contains(r.out + r.err, "CRC error")) << r.out << r.err;
}

// ---------------------------------------------------------------------------
// Prompts and long options.

using SafetyPrompts = SafetyDir;

// A prompt that gets no usable answer must give up: the run ends, says so once, and leaves the
// image and the folder alone. Each prompt meets three inputs, and the run is then repeated with
// /err for the exit code.
TEST_F(SafetyPrompts, TheMenuAndTheNamePromptEndAtTheEndOfTheirInput) {
    ASSERT_NO_FATAL_FAILURE(TwoVgaRoms());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* prompt;
    } prompts[] = {
        {"slot menu", {"image.bin", "/vga", "extract"}, "Enter a choice:"},
        {"slot menu of a release", {"image.bin", "/vga", "release"}, "Enter a choice:"},
        {"extract-name prompt", {"image.bin", "/acpi", "extract"}, "Enter an extract file Name"},
    };
    // Closed input cannot be read, the zero bytes go on without a line break, and the empty file
    // ends at the first read. The trace shows them by number, as 0, 1 and 2.
    enum Input { kClosed, kZeros, kEmpty };
    // Endless zero bytes; Windows has no such device, a long file of them stands in.
    TempDir zeroFolder;
    std::string zeros = "/dev/zero";
    if (kOnWindows) {
        zeros = zeroFolder.file("zeros");
        // 4 MiB of zeros, much more than a sensible answer, though unlike the device this file
        // does end.
        ASSERT_TRUE(WriteWholeFile(zeros, ByteView(Bytes(4u << 20, 0))));
    }
    for (const Case& c : prompts) {
        for (Input input : {kClosed, kZeros, kEmpty}) {
            SCOPED_TRACE(std::string(c.what) + " with input " + std::to_string(input));
            ProcessResult r;
            if (input == kZeros) {
                // Started directly because Run() takes its input as text and copies it into a
                // file, which an endless device does not allow.
                StartedRun run(c.args, {.directory = dir_.path(), .inputPath = zeros});
                ProcessResult p = run.Wait(5000);
                EXPECT_FALSE(p.timedOut) << "the prompt kept reading";
                r = p;
            } else {
                // The explicit optional keeps an empty input apart from none: "" makes Run() open
                // an empty file, while nullopt leaves standard input closed.
                r = Run(c.args, input == kEmpty ? std::optional<std::string>("") : std::nullopt);
            }
            EXPECT_TRUE(Contains(r.out, c.prompt)) << r.out;
            EXPECT_TRUE(Contains(r.err, kNoAnswer)) << r.err;
            EXPECT_EQ(LinesStartingWith(r.err, "modfuse: failed: "), 1) << r.err;
            EXPECT_EQ(r.exitCode, 0);
            ExpectImageUnchanged();
            // An extract that gave up at the prompt must not have created its output file, not
            // even an empty one.
            EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"image.bin", "vga.rom"}));
        }
    }
    // With /err the end of the input is a failure with exit code 1.
    ProcessResult r = Run({"image.bin", "/vga", "release", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, kNoAnswer)) << r.err;
    ExpectImageUnchanged();
}

// With --slot and --name given, the run must ask nothing at all, even though two VGA ROMs are
// there and standard input is closed.
TEST_F(SafetyPrompts, LongOptionsAnswerThePrompts) {
    ASSERT_NO_FATAL_FAILURE(TwoVgaRoms());
    ProcessResult r = Run({"image.bin", "/vga", "extract", "--slot", "2", "--name", "second.rom", "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // "Enter" begins both the menu's question and the name prompt, so one search rules out both.
    EXPECT_FALSE(Contains(r.out, "Enter"));
    EXPECT_TRUE(Load("second.rom") == ReadRom("r01_vga_pci_a.rom"));
    // The extract has not changed the image, so slot 1 is still "vgabios.rom" and the release must
    // leave "vga.rom" behind.
    r = Run({"image.bin", "/vga", "release", "--slot", "1", "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> names = MemberNames(dir_.file("image.bin"));
    EXPECT_FALSE(Holds(names, "vgabios.rom"));
    EXPECT_TRUE(Holds(names, "vga.rom"));
}

// Usage errors have an exit code of their own, 2, which does not depend on /err: none of the four
// command lines gives it.
TEST_F(SafetyPrompts, UsageErrorsOfLongOptionsEndWithExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"image.bin", "/vga", "extract", "--bogus"}, "modfuse: unknown option --bogus\n"},
        {{"image.bin", "/vga", "extract", "--slot"}, "modfuse: --slot needs a value\n"},
        {{"image.bin", "/vga", "extract", "--name"}, "modfuse: --name needs a value\n"},
        {{"--bogus", "image.bin", "/D"}, "modfuse: unknown option --bogus\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.err;
        // Compared as a whole, so a second message, or the "modfuse: failed: " line of a failed
        // pass, would break the test.
        EXPECT_EQ(r.err, c.err);
        ExpectImageUnchanged();
    }
    // A file whose name begins with "--" is named with "./".
    Save("--x", ReadRom("r01_vga_pci_a.rom"));
    ProcessResult r = Run({"image.bin", "/vga", "./--x", "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The "./" that keeps the name from being read as an option is not part of the stored name.
    EXPECT_TRUE(Holds(MemberNames(dir_.file("image.bin")), "--x"));
}

// ---------------------------------------------------------------------------
// The image file: its kind, mode, owner, links and folder.

using SafetyImageFile = SafetyDir;

// Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the kind of the file must
// be checked before it is opened or read.
TEST_F(SafetyImageFile, AnImageThatIsNoRegularFileIsRefusedAtOnce) {
    // A folder everywhere; a FIFO and a device on POSIX, the NUL device on Windows.
    ASSERT_TRUE(fs::create_directory(dir_.file("folder.bin")));
#ifdef _WIN32
    const std::vector<std::string> names = {"folder.bin", "NUL"};
#else
    ASSERT_EQ(::mkfifo(dir_.file("fifo.bin").c_str(), 0644), 0);
    const std::vector<std::string> names = {"fifo.bin", "/dev/zero", "folder.bin"};
#endif
    for (const std::string& name : names) {
        for (const std::vector<std::string>& tail :
             {std::vector<std::string>{"/D"}, std::vector<std::string>{"/vga", "vga.rom", "/err"}}) {
            std::vector<std::string> args = {name};
            args.insert(args.end(), tail.begin(), tail.end());
            SCOPED_TRACE(name + " " + tail[0]);
            StartedRun run(args, {.directory = dir_.path()});
            // The limit turns a run that hangs on the FIFO or keeps reading the device into a
            // plain failure.
            ProcessResult r = run.Wait(5000);
            EXPECT_FALSE(r.timedOut) << "the run waited on the file";
            EXPECT_EQ(r.exitCode, 1);
            // This is the whole of standard error, and the exit code is 1 for the listing too,
            // although that command line has no /err.
            EXPECT_EQ(r.err, name + " is not a regular file\n");
        }
    }
}

// The refusal must come from the file's mode and not from a failed write, so the test holds for
// root as well. The listing needs no write access and must work without a message.
TEST_F(SafetyImageFile, AReadOnlyImageIsListedButNotEdited) {
    // No write bit; on Windows the read-only attribute.
    std::error_code changed;
    fs::permissions(dir_.file("image.bin"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    changed);
    ASSERT_FALSE(changed);
    // Refused before the first pass, also for root, who could write it.
    ProcessResult r = Run({"image.bin", "/vga", "vga.rom", "/oem0", "vga.rom", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    // One line for two passes: the check stands before the passes and is not repeated for each of
    // them.
    EXPECT_EQ(r.err, "image.bin is read-only\n");
    EXPECT_FALSE(Contains(r.out, "Adding")) << r.out;
    ExpectImageUnchanged();
    r = Run({"image.bin", "/D"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "vgabios.rom")) << r.out;
    EXPECT_EQ(r.err, "");
}

// An image named through a link is written back to the file behind it. The link must survive with
// its text unchanged, and the target must keep its permissions even if its content is replaced by
// way of a new file.
TEST_F(SafetyImageFile, AnEditGoesThroughALinkAndKeepsTheModeBits) {
    MODFUSE_SKIP_ON_WINDOWS("symbolic links need a privilege on Windows, and it has no mode bits");
#ifndef _WIN32
    ASSERT_TRUE(fs::create_directory(dir_.file("real")));
    Save("real/target.bin", image_);
    ASSERT_EQ(::chmod(dir_.file("real/target.bin").c_str(), 0640), 0);
    // The link's text is relative and resolves from the folder the link is in, so it leads to the
    // file saved above.
    ASSERT_EQ(::symlink("real/target.bin", dir_.file("link.bin").c_str()), 0);
    ProcessResult r = Run({"link.bin", "/vga", "vga.rom", "/err"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    // lstat describes the link itself; the stat further down follows links and describes the
    // image.
    ASSERT_EQ(::lstat(dir_.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fs::read_symlink(dir_.file("link.bin")).string(), "real/target.bin");
    EXPECT_TRUE(Holds(MemberNames(dir_.file("real/target.bin")), "vga.rom"));
    ASSERT_EQ(::stat(dir_.file("real/target.bin").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. 0640 differs from the 0644 that
    // a new file gets under the common umask 022, so a mode that was not carried over shows up.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The temporary file could be left beside the link or beside the target, so both folders are
    // checked, the second by its full listing.
    EXPECT_TRUE(HiddenTemps(dir_, "link.bin").empty());
    std::vector<std::string> inReal;
    for (const auto& e : fs::directory_iterator(dir_.file("real"))) inReal.push_back(e.path().filename().string());
    EXPECT_EQ(inReal, std::vector<std::string>{"target.bin"});
#endif
}

TEST_F(SafetyImageFile, AnEditKeepsAForeignOwnerAndGroup) {
    MODFUSE_SKIP_ON_WINDOWS("owners and groups by number are POSIX's");
#ifndef _WIN32
    if (::geteuid() != 0) GTEST_SKIP() << "giving the image another owner needs root";
    // A numeric owner and group need no accounts of those ids on the machine. They differ from
    // each other, so swapping the two would be noticed.
    ASSERT_EQ(::chown(dir_.file("image.bin").c_str(), 4321, 5432), 0);
    ProcessResult r = Run({"image.bin", "/vga", "vga.rom", "/err"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("image.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 5432u);
    EXPECT_TRUE(Holds(MemberNames(dir_.file("image.bin")), "vga.rom"));
#endif
}

// The listing from a read-only folder must match, in both channels, one made in a writable folder,
// which shows that listing needs no file of its own there. An add must be refused before its first
// pass.
TEST_F(SafetyImageFile, AFolderThatCannotBeWrittenIsListedButNotEdited) {
    MODFUSE_SKIP_ON_WINDOWS("a folder's read-only attribute does not stop writes on Windows; its ACL would");
    if (RunsAsRoot()) GTEST_SKIP() << "root writes a read-only folder";
    const Bytes image = ImageWithMicrocode(5);
    TempDir writable;
    ASSERT_TRUE(WriteWholeFile(writable.file("image.bin"), ByteView(image)));
    RunResult reference = RunModfuse({"image.bin", "/D"}, {.directory = writable.path()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    // Guards the comparison below: the reference has to show the microcode table to its end, or
    // two equally short listings would count as a match.
    ASSERT_TRUE(Contains(reference.out, "0634")) << reference.out;  // the fifth update

    Save("image.bin", image);
    // 0555 takes away the right to create or rename entries in the folder, while image.bin itself
    // keeps its own mode.
    fs::permissions(dir_.path(), fs::perms(0555));
    ProcessResult listing = Run({"image.bin", "/D"});
    ProcessResult add = Run({"image.bin", "/vga", "vga.rom", "/err"});
    const Bytes after = Load("image.bin");
    // Write access is given back before the checks. Nothing between the two mode changes can
    // return early, so the folder can be cleaned up whatever the checks say.
    fs::permissions(dir_.path(), fs::perms(0755));
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(listing.out, reference.out);
    EXPECT_EQ(listing.err, reference.err);
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_TRUE(Contains(add.err, "image.bin cannot be written back: its folder ")) << add.err;
    EXPECT_TRUE(Contains(add.err, " is read-only\n")) << add.err;
    EXPECT_FALSE(Contains(add.out, "Adding")) << add.out;
    EXPECT_TRUE(after == image);
}

// ---------------------------------------------------------------------------
// Runs at the same time.

using SafetyConcurrency = SafetyDir;

// A command line of `passes` adds of `file` as `kind`, each replacing the last.
std::vector<std::string> Passes(const std::string& image, const std::string& kind, const std::string& file,
                                int passes) {
    // "/err" comes last so that a caller can insert further passes in front of it at end() - 1.
    // Ten passes give 22 arguments: the image, ten pairs and "/err".
    std::vector<std::string> args = {image};
    for (int i = 0; i < passes; ++i) args.insert(args.end(), {kind, file});
    args.push_back("/err");
    return args;
}

// Two runs edit the same image at the same time. If both read it before either wrote, the later
// write would drop the other's members; so the members of both must be there at the end, whichever
// run finishes first.
TEST_F(SafetyConcurrency, TwoEditsOfOneImageBothLand) {
    Save("a.txt", Prose(60000, 1));
    Save("b.bin", Prose(60000, 2));
    std::vector<std::string> first = Passes("image.bin", "/oem1", "a.txt", 10);
    // One step before the end is in front of "/err", so the VGA ROM becomes the first run's last
    // pass.
    first.insert(first.end() - 1, {"/vga", "vga.rom"});
    const std::vector<std::string> second = Passes("image.bin", "/oem0", "b.bin", 10);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Save("image.bin", image_);
        StartedRun a(first, {.directory = dir_.path()});
        // Both runs are started before either is waited for. The many passes over 60000 bytes make
        // them last long enough to overlap, and three rounds give them more chances to.
        StartedRun b(second, {.directory = dir_.path()});
        ProcessResult ra = a.Wait(), rb = b.Wait();
        EXPECT_EQ(ra.exitCode, 0) << ra.err;
        EXPECT_EQ(rb.exitCode, 0) << rb.err;
        const std::vector<std::string> names = MemberNames(dir_.file("image.bin"));
        EXPECT_TRUE(Holds(names, "vga.rom") && Holds(names, "a.txt")) << "the first run's members were lost";
        EXPECT_TRUE(Holds(names, "b.bin")) << "the second run's member was lost";
        // Neither a temporary file nor any file used for locking may remain once both runs are
        // over.
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a.txt", "b.bin", "image.bin", "vga.rom"}));
    }
}

// Both runs add a member of the same kind in the same folder. Working files under a name shared by
// the two would let one run's data reach the other's image, which the checks for the foreign name
// would show.
TEST_F(SafetyConcurrency, EditsOfTwoImagesInOneFolderKeepToTheirOwnImage) {
    Save("a.txt", Prose(60000, 1));
    Save("b.txt", Prose(60000, 2));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Save("one.bin", image_);
        Save("two.bin", image_);
        StartedRun a(Passes("one.bin", "/oem0", "a.txt", 10), {.directory = dir_.path()});
        StartedRun b(Passes("two.bin", "/oem0", "b.txt", 10), {.directory = dir_.path()});
        ProcessResult ra = a.Wait(), rb = b.Wait();
        EXPECT_EQ(ra.exitCode, 0) << ra.err;
        EXPECT_EQ(rb.exitCode, 0) << rb.err;
        const std::vector<std::string> one = MemberNames(dir_.file("one.bin")), two = MemberNames(dir_.file("two.bin"));
        EXPECT_TRUE(Holds(one, "a.txt") && !Holds(one, "b.txt"));
        EXPECT_TRUE(Holds(two, "b.txt") && !Holds(two, "a.txt"));
        EXPECT_EQ(dir_.Entries(),
                  (std::vector<std::string>{"a.txt", "b.txt", "image.bin", "one.bin", "two.bin", "vga.rom"}));
    }
}

// ---------------------------------------------------------------------------
// Interrupts.

using SafetyInterrupts = SafetyDir;

#ifdef _WIN32
TEST_F(SafetyInterrupts, AnInterruptedRunLeavesNoTemporaryFileAndAWholeImage) {
    GTEST_SKIP() << "POSIX only: signals and inotify; a console control event needs a shared console, "
                    "which runs without a terminal do not have";
}
#else

// Watches a folder for the creation and removal of entries.
class FolderWatch {
public:
    // The kernel queues events from the moment the watch is added, so the watch must exist before
    // the run that it observes. The descriptor does not block, which lets WaitFor empty the queue
    // and then wait in poll with a time limit.
    explicit FolderWatch(const std::string& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM);
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Waits up to `timeoutMs` for an event of `mask` on an entry beginning with `prefix`.
    bool WaitFor(std::uint32_t mask, const std::string& prefix, int timeoutMs) {
        // The steady clock does not jump when the system time is set, so the limit holds however
        // often the loop goes round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Records are read in place, so the buffer needs their alignment. The kernel delivers
            // whole records, and 4096 bytes hold several even with names of the greatest length.
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // With nothing queued, read returns -1 and this loop is passed over; the wait follows
            // below.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & mask) && e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) return true;
                // A record is its fixed part plus `len` bytes of name, padded with zeros. The step
                // must use `len` and not the length of the string, or the next record would be
                // read from the wrong place.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now()).count());
            // Tested after the queue has been read, so a timeout of 0 still finds an event that is
            // already waiting.
            if (left <= 0) return false;
            // Waits only if the last read brought nothing. After a read with events, the queue is
            // read again at once, as more may be waiting.
            if (n <= 0) {
                pollfd p = {fd_, POLLIN, 0};
                ::poll(&p, 1, left);
            }
        }
    }

private:
    int fd_ = -1;
};

// Interrupts a long command line at different moments. Afterwards the image must be either the old
// one or the finished one, byte for byte, and no temporary file may remain.
TEST_F(SafetyInterrupts, AnInterruptedRunLeavesNoTemporaryFileAndAWholeImage) {
    Save("a.txt", Prose(60000, 3));
    Save("b.txt", Prose(60000, 4));
    std::vector<std::string> args = {"image.bin"};
    // Sixteen passes that replace one member by turns, so the run works for a while and ends with
    // b.txt in the image.
    for (int i = 0; i < 8; ++i) args.insert(args.end(), {"/oem0", "a.txt", "/oem0", "b.txt"});
    args.push_back("/err");
    ProcessResult full = Run(args);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    // An undisturbed run gives the only other content allowed below. This needs the same command
    // line to give the same bytes each time.
    const Bytes result = Load("image.bin");
    // If the full run left the image as it was, old and new could not be told apart and the test
    // would prove nothing.
    ASSERT_FALSE(result == image_);

    const std::vector<std::string> entries = {"a.txt", "b.txt", "image.bin", "vga.rom"};
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        int interruptedWrites = 0;
        // While the passes run (the first microseconds to milliseconds), and
        // then the moment its temporary file appears, while it is written.
        const int delaysUs[] = {0, 2000, 10000, 25000, -1, -1, -1, -1};
        // A value from 0 upwards is a pause in microseconds before the signal; -1 means to wait
        // for the temporary file instead. Four of each are tried per signal.
        for (int delay : delaysUs) {
            SCOPED_TRACE(delay);
            Save("image.bin", image_);
            // Set up after the image is saved and before the run starts: the events of the save
            // stay out of it, and the creation of the temporary file cannot be missed.
            FolderWatch watch(dir_.path());
            ASSERT_TRUE(watch.ok());
            StartedRun run(args, {.directory = dir_.path()});
            if (delay >= 0) {
                ::usleep(static_cast<useconds_t>(delay));
            } else {
                ASSERT_TRUE(watch.WaitFor(IN_CREATE, ".image.bin", 10000)) << "no temporary file appeared";
            }
            run.Signal(sig);
            ProcessResult r = run.Wait();
            EXPECT_FALSE(r.timedOut);
            // Counts a run that was ended by the signal and whose temporary file was deleted. A
            // write-back that finished would rename the file, which is reported as a move and not
            // as a deletion. The timeout of 0 is enough because the run is already over and its
            // events are queued.
            if (delay < 0 && r.signal == sig && watch.WaitFor(IN_DELETE, ".image.bin", 0)) ++interruptedWrites;
            const Bytes after = Load("image.bin");
            // Both outcomes are valid, since the signal may arrive before the write-back, during
            // it or after the run has ended.
            EXPECT_TRUE(after == image_ || after == result) << "a mixture after the signal";
            EXPECT_EQ(dir_.Entries(), entries);
        }
        // Timing decides whether a signal meets the write, so a single miss is accepted. If all
        // attempts miss, the case this test is about was not exercised, and that counts as a
        // failure.
        EXPECT_GT(interruptedWrites, 0) << "no signal met a write-back under way";
    }
}
#endif

// ---------------------------------------------------------------------------
// A member whose header claims far more than it holds.

using SafetyDamaged = SafetyDir;

TEST_F(SafetyDamaged, AHeaderClaimingAHugeExpansionIsReportedAsDamage) {
    // 0x10000000 is 268435456 bytes, or 256 MiB, the number that the expected message quotes; the
    // member itself holds 400 bytes of data.
    const std::uint32_t claim = 0x10000000;
    struct Case {
        const char* what;
        std::uint16_t type;
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {"listing expands CPU code", 0x4001, "CPUCODE.BIN", {"/D"}},
        {"extract of CPU code", 0x4001, "CPUCODE.BIN", {"/cpucode", "extract", "--name", "out.bin", "/err"}},
        {"extract of OEM code", 0x4012, "huge.bin", {"/oem0", "extract", "--name", "out.bin", "/err"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b = StandardBuilder();
        // The damaged member comes second, behind an intact one, so the chain has to be walked
        // past a good member to reach it.
        b.Chain(0x10000, {StoredMember("vgabios.rom", 0x4080, Pattern(0x1000, 2)),
                          MemberBytes("-lh5-", c.name, c.type, Pattern(400, 6), claim)});
        Save("bad.bin", b.bytes());
        std::vector<std::string> args = {"bad.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StartedRun run(args, {.directory = dir_.path()});
        ProcessResult r = run.Wait();
        EXPECT_FALSE(r.timedOut);
        // The listing has no /err and must still end with 1, so damage in the image does not
        // follow the rule for failed passes.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out + r.err,
                             "Damaged member " + c.name + ": its header claims 268435456 bytes expanded, "))
            << r.out << r.err;
        // Half the claimed 256 MB: far above what a run needs (a sanitizer
        // build alone takes some 35 MB), far below what expanding would take.
        EXPECT_LT(r.maxRssKb, 128 * 1024) << "the run took memory for the claimed size";
        // Reporting the damage must not lead to the image being written back.
        EXPECT_TRUE(Load("bad.bin") == b.bytes());
        for (const std::string& e : dir_.Entries()) {
            std::error_code ec;
            // No entry may reach 1 MiB, which catches an output file that was partly expanded. A
            // size that cannot be read is returned as the largest possible value and so fails the
            // check too.
            EXPECT_LT(fs::file_size(dir_.file(e), ec), 0x100000u) << e;
        }
        // Left in place, an output file would have the next extract refused because the name
        // exists, and the damage would go untested. In the listing case there is nothing to
        // remove.
        RemoveFile(dir_.file("out.bin"));
    }
}

TEST_F(SafetyDamaged, TheDamageReportIsOneLineOnStandardError) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {MemberBytes("-lh5-", "huge.bin", 0x4012, Pattern(400, 6), 0x10000000)});
    Save("bad.bin", b.bytes());
    ProcessResult r = Run({"bad.bin", "/oem0", "extract", "--name", "out.bin", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    // The claim of 256 MiB is sixteen times the limit the message names. The text is matched up to
    // its line break, so nothing may follow on that line.
    EXPECT_TRUE(Contains(r.err, "Damaged member huge.bin: its header claims 268435456 bytes expanded, more than any "
                                "component holds (16 MiB); it was not expanded\n"))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Damaged member")) << r.out;
}

// ---------------------------------------------------------------------------
// Exit codes and channels.

using SafetyExitCodes = SafetyDir;

// Runs each failing command twice. Without /err the exit code is 0 and one "modfuse: failed: "
// line names the failure; with /err the exit code is 1 and one line beginning with "!!! " takes
// its place. The image and the folder stay the same in both.
TEST_F(SafetyExitCodes, EveryFailureIsOneWithErrAndNamedWithoutIt) {
    // Two ROMs are needed so that the release without --slot gets as far as the menu, where the
    // closed input ends it.
    ASSERT_NO_FATAL_FAILURE(TwoVgaRoms());
    Save("deep.bmp", TrueColourBmp());
    Save("pic.png", PngStart());
    // The report lines kept from the old tool ("file not found", "Can't found",
    // the colour-depth line) stay on standard output; the others are on standard error.
    enum Channel { kOut, kErr };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
        Channel channel;
    } cases[] = {
        {"missing image", {"nothere.bin", "/vga", "vga.rom"}, "nothere.bin file not found\n", kOut},
        // The logo kinds take a 24-bit bitmap now; the OSB kinds, which keep a bitmap's own indices, do not.
        {"24-bit bitmap for an OSB kind", {"image.bin", "/OSB_LOGO", "deep.bmp"}, " !! Unsupport this color mode in OSB",
         kOut},
        {"PNG picture cut short", {"image.bin", "/logo", "pic.png"}, "CAUTION: pic.png is a PNG picture that cannot be read",
         kErr},
        {"menu at the end of its input", {"image.bin", "/vga", "release"}, kNoAnswer, kErr},
        {"release of an absent kind", {"image.bin", "/oem5", "release"}, "Can't found [OEM5] ROM...\n", kOut},
        {"extract of an absent kind", {"image.bin", "/oem5", "extract", "--name", "x.bin"}, "Can't found [OEM5] ROM...\n",
         kOut},
        {"/btvga without a boot block", {"image.bin", "/btvga", "vga.rom"},
         "image.bin has no boot block that takes a VGA ROM", kErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool err : {false, true}) {
            std::vector<std::string> args = c.args;
            if (err) args.push_back("/err");
            ProcessResult r = Run(args);
            EXPECT_EQ(r.exitCode, err ? 1 : 0) << r.out << r.err;
            EXPECT_TRUE(Contains(c.channel == kOut ? r.out : r.err, c.message)) << r.out << r.err;
            EXPECT_EQ(LinesStartingWith(r.err, "modfuse: failed: "), err ? 0 : 1) << r.err;
            EXPECT_EQ(LinesStartingWith(r.err, "!!! "), err ? 1 : 0) << r.err;
            ExpectImageUnchanged();
            // The same listing must hold after each run, so a failed extract may not leave "x.bin"
            // behind, nor a failed edit its temporary file.
            EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"deep.bmp", "image.bin", "pic.png", "vga.rom"}));
        }
    }
}

// Each write to /dev/full fails for lack of space. An edit whose report cannot be delivered counts
// as failed, and the image is not written back even though the add itself had nothing wrong with
// it.
TEST_F(SafetyExitCodes, AStdoutThatCannotBeWrittenIsAFailureAndLeavesTheImage) {
    MODFUSE_SKIP_ON_WINDOWS("no device that is always full (/dev/full) on Windows");
    Save("a.txt", Prose(3000, 5));
    struct Case {
        std::vector<std::string> args;
        // Follows the common rule: 0 without /err although the run failed, 1 with it.
        int exitCode;
        std::string err;
    } cases[] = {
        {{"image.bin", "/D"}, 0, "modfuse: failed: standard output"},
        {{"image.bin", "/oem1", "a.txt"}, 0, "image.bin was left as it was: standard output could not be written\n"},
        {{"image.bin", "/oem1", "a.txt", "/err"}, 1, "!!! standard output failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        StartedRun run(c.args, {.directory = dir_.path(), .outputPath = "/dev/full"});
        ProcessResult r = run.Wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        ExpectImageUnchanged();
    }
}

// The same for a pipe whose reader is gone (a pager that was quit): the
// failed writes end the run as a failure, not by a signal; on Windows this
// stands in for /dev/full.
TEST_F(SafetyExitCodes, AStdoutWhoseReaderIsGoneIsAFailureAndLeavesTheImage) {
    Save("a.txt", Prose(3000, 5));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"image.bin", "/D"}, 0, "modfuse: failed: standard output"},
        {{"image.bin", "/oem1", "a.txt"}, 0, "image.bin was left as it was: standard output could not be written\n"},
        {{"image.bin", "/oem1", "a.txt", "/err"}, 1, "!!! standard output failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        StartedRun run(c.args, {.directory = dir_.path(), .outputReaderGone = true});
        ProcessResult r = run.Wait();
        // Writing to a pipe without a reader raises SIGPIPE on POSIX, which ends a process by
        // default. A signal of 0 shows that the run met the write error itself and ended by its
        // own exit.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        ExpectImageUnchanged();
        // The edit is given up after its passes have run, so its temporary file must be gone, or
        // never have been made.
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a.txt", "image.bin", "vga.rom"}));
    }
}

// A shell prompt printed after the run must start on a line of its own. The cases cover different
// ways for the output to end, among them a table whose last row is full and one whose last row is
// not.
TEST_F(SafetyExitCodes, OutputEndsWithALineBreak) {
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> args;
        std::string lastLine;
    } cases[] = {
        {"microcode table ending with a row of one entry", ImageWithMicrocode(5), {"image.bin", "/D"}, "0634"},
        {"microcode table ending with a full row", ImageWithMicrocode(4), {"image.bin", "/D"}, "0633"},
        {"missing image", {}, {"nothere.bin", "/D"}, "nothere.bin file not found"},
        {"usage", {}, {}, "/VGA filename /ERR"},
        {"an add", {}, {"image.bin", "/vga", "vga.rom"}, "Adding vga.rom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases without an image of their own get the sample image, also those that do not read
        // it. Saving it for each case keeps the cases independent of their order.
        Save("image.bin", c.image.empty() ? image_ : c.image);
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        // Fatal, because back() and the size - 2 below need output that is not empty.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        // The search starts in front of the closing line break and finds the one before it. In
        // "ab\ncd\n" it starts at 4 and finds 2, so the last line is "cd\n" from 3 on. With a
        // single line nothing is found and the text is taken from 0.
        const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
        EXPECT_TRUE(Contains(r.out.substr(last == std::string::npos ? 0 : last + 1), c.lastLine)) << r.out;
        // Standard error may hold nothing but progress dots; a message there ends its line.
        EXPECT_TRUE(r.err.find_first_not_of('.') == std::string::npos || r.err.back() == '\n') << r.err;
    }
}

// ---------------------------------------------------------------------------
// Images this program does not edit.

using SafetyForeignImage = SafetyDir;

// Two files that are no image of this kind must get one explanation in place of a table of
// meaningless rows, and an edit must be refused with exit code 1 and leave the file's bytes alone.
TEST_F(SafetyForeignImage, AnImageWithoutAChainSaysSo) {
    // Each holds the "-lh" of a method somewhere, so it opens, but no chain.
    Bytes zeros(0x20000, 0);
    const Bytes noise = Pattern(0x1000, 17);
    // The noise fills 0x8000 to 0x8FFF of an otherwise zero file, and the method text below lands
    // in the middle of it at 0x8800, with no member header around it.
    std::copy(noise.begin(), noise.end(), zeros.begin() + 0x8000);
    const std::string method = "-lh5-";
    std::copy(method.begin(), method.end(), zeros.begin() + 0x8800);
    Bytes random = Pattern(0x40000, 99);
    std::copy(method.begin(), method.end(), random.begin() + 0x30000);
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"random bytes", random},
        {"zeros with random bytes", zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("odd.bin", c.image);
        ProcessResult listing = Run({"odd.bin", "/D"});
        EXPECT_EQ(LinesStartingWith(listing.err, "odd.bin holds no component at "), 1) << listing.err;
        EXPECT_TRUE(Contains(listing.err, "h, where its chain of components starts: it is no System BIOS image of the "
                                          "kind this program edits\n"))
            << listing.err;
        // Neither a row nor the ruled line of the table may appear: the check for a chain has to
        // come before the listing prints anything.
        EXPECT_FALSE(Contains(listing.out, "System BIOS  ")) << "rows were listed: " << listing.out;
        EXPECT_FALSE(Contains(listing.out, "=====")) << listing.out;
        ProcessResult edit = Run({"odd.bin", "/vga", "vga.rom", "/err"});
        EXPECT_EQ(edit.exitCode, 1);
        EXPECT_TRUE(Contains(edit.err, "odd.bin holds no component at ")) << edit.err;
        EXPECT_TRUE(Load("odd.bin") == c.image);
    }
}

// The sample image's shape without its layout record: the System BIOS module
// at 0, its components from 0x10000.
Bytes ImageWithoutLayoutRecord() {
    // Leaves out the layout record and nothing else of the standard shape, so the components are
    // where the program expects them while the sizes of the regions are not recorded.
    ImageBuilder b = StandardBuilder(ImageShape{.layout = false});
    b.Chain(0x10000, {StoredMember("vgabios.rom", 0x4080, Pattern(0x3000, 2)),
                      StoredMember("logo.bmp", 0x4000, Pattern(0x800, 3))});
    return b.bytes();
}

TEST_F(SafetyForeignImage, AnImageWithoutItsLayoutRecordIsListedWithANoteAndNotEdited) {
    const Bytes image = ImageWithoutLayoutRecord();
    Save("plain.bin", image);
    Save("small.bin", Pattern(600, 21));
    ProcessResult listing = Run({"plain.bin", "/D"});
    // The missing record is a note for a listing and not a failure, so the exit code stays 0 and
    // the components are still shown.
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_TRUE(Contains(listing.out, "  1. VGA ROM[1] ")) << listing.out;
    EXPECT_TRUE(Contains(listing.err, "Note: the layout record (*BBSS*) of plain.bin was not found; the sizes above "
                                      "are estimates\n"))
        << listing.out << listing.err;

    const std::string refusal =
        "plain.bin has no layout record (*BBSS*): its regions are estimates, and edits are refused without --force\n";
    // One adding and one removing edit, as both move data within regions whose limits are only
    // estimated here.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"plain.bin", "/oem0", "small.bin", "/err"},
          std::vector<std::string>{"plain.bin", "/vga", "release", "/err"}}) {
        SCOPED_TRACE(args[1]);
        ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Contains(r.err, refusal)) << r.err;
        EXPECT_TRUE(Load("plain.bin") == image);
    }
}

TEST_F(SafetyForeignImage, ForceLetsAnEditGoAheadOnAnImageWithoutItsLayoutRecord) {
    // The listing stays as it always was (its figures follow the default
    // layout, with a note that they are estimates); a forced edit takes the
    // space to end where the erased bytes after the components end.
    const Bytes image = ImageWithoutLayoutRecord();
    Save("plain.bin", image);
    Save("small.bin", Pattern(600, 21));

    // The chain walk of the tests stops where the layout says; look for the names themselves.
    auto holds = [&](const std::string& name) {
        const Bytes now = Load("plain.bin");
        // Searches the raw bytes of the whole file, so a name left over anywhere, even outside the
        // chain, counts as held. That makes the check after the release a strict one.
        return std::search(now.begin(), now.end(), name.begin(), name.end()) != now.end();
    };
    ProcessResult add = Run({"plain.bin", "/oem0", "small.bin", "--force", "/err"});
    EXPECT_EQ(add.exitCode, 0) << add.out << add.err;
    EXPECT_TRUE(holds("small.bin"));
    // Starts the release from the original image, so it does not depend on what the forced add has
    // done.
    Save("plain.bin", image);
    ProcessResult release = Run({"plain.bin", "/logo", "release", "--force", "/err"});
    EXPECT_EQ(release.exitCode, 0) << release.out << release.err;
    EXPECT_FALSE(holds("logo.bmp"));
}

}  // namespace
}  // namespace modfuse::testing
