// A run that is killed at any moment leaves the image either as it was or as
// the complete result, never a mixture: for every kind of pass.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// Builds numbered text lines. One line takes 41 bytes plus the digits of its number, so none is
// shorter than 42 bytes. VgaRom counts on that when it divides by 40.
Bytes Document(int lines) {
    Bytes text;
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + " of a document that compresses well\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return text;
}

// The size must be a multiple of 512 and at most 255 units, since byte 2 holds it in a single
// byte: 0x4000 / 512 = 32. For that size 409 text lines give 17886 bytes, so the resize cuts the
// text and no zero padding is added.
Bytes VgaRom(std::size_t size) {
    Bytes rom = Document(static_cast<int>(size / 40));
    rom.resize(size, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(size / 512);
    // Its last byte makes the bytes sum to 0, as in every ROM a board runs.
    std::uint8_t sum = 0;
    for (std::uint8_t x : rom) sum = static_cast<std::uint8_t>(sum + x);
    // The sum covers the signature and size bytes, so they have to be set before it is taken. The
    // subtraction wraps at 256: with a sum of 0x30 and a last byte of 0x0A the new last byte is
    // 0xDA, and the total becomes 0.
    rom.back() = static_cast<std::uint8_t>(rom.back() - sum);
    return rom;
}

// A 512 KB image of the large layout with room in the boot block.
Bytes LargeImage() {
    ImageBuilder b(0x80000);
    b.Layout(0x70010, {.w8 = 0x7001, .w12 = 0xE000});
    b.SystemBios(0, 0x8000);
    // The chain holds a logo.bmp so that the boot block case has something for "/logo release" to
    // remove.
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x3000, 4)),
                      StoredMember("oem.bin", 0x4012, Pattern(0x2000, 5))});
    b.BtBkVgaRom(0x78000);
    return b.bytes();
}

// One command line to be killed repeatedly. `large` chooses LargeImage over SampleImage, `args`
// follow the image name, and `input` is what the run reads as its answers, used by the extract
// case to name its output file.
struct KillCase {
    const char* what;
    bool large;
    std::vector<std::string> args;
    std::string input;
};

TEST(CrashSafety, KilledRunsOfEveryKindLeaveOldOrNewImage) {
    TempDir dir;
    // Payloads big enough that preparing them takes a while.
    WriteWholeFile(dir.file("a.bin"), ByteView(Pattern(200000, 11)));
    // 20000 lines come to about 909 KB of text, which stretches the compression work across more
    // of the kill window.
    WriteWholeFile(dir.file("b.txt"), ByteView(Document(20000)));
    WriteWholeFile(dir.file("vga.rom"), ByteView(VgaRom(0x4000)));
    WriteWholeFile(dir.file("cpu.bin"), ByteView(Pattern(8192, 3)));
    const KillCase cases[] = {
        {"compressed adds and a release", false, {"/oem0", "a.bin", "/oem1", "b.txt", "/logo", "release"}, ""},
        {"document and stored adds", false, {"/mib", "b.txt", "/NoCompress", "a.bin"}, ""},
        {"non-compressed CPU code", false, {"/NC_CPUCODE", "cpu.bin", "/oem2", "b.txt"}, ""},
        {"replacing option ROMs", false, {"/vga", "vga.rom", "/pci", "vga.rom"}, ""},
        {"extract and release", false, {"/acpi", "extract", "/vga", "release", "/oem0", "a.bin"}, "acpi.out\n"},
        {"boot block", true, {"/btvga", "vga.rom", "/oem3", "b.txt", "/logo", "release"}, ""},
    };
    // The fixed seed repeats the same kill delays in each execution, although where a kill lands
    // still depends on the speed of the machine.
    std::mt19937 rng(1234);
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes original = c.large ? LargeImage() : SampleImage();
        std::vector<std::string> args = {"image.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options{.directory = dir.path(), .input = c.input};

        // An undisturbed run comes first, and its image is the only result accepted besides the
        // original. This needs runs to be repeatable: a byte that varied between two runs, such as
        // a time stamp, would look like a mixture.
        WriteWholeFile(dir.file("image.bin"), ByteView(original));
        RunResult full = RunModfuse(args, options);
        ASSERT_EQ(full.exitCode, 0) << full.out << full.err;
        Bytes result;
        ASSERT_TRUE(ReadWholeFile(dir.file("image.bin"), result));
        // A command that changed nothing would make old and new the same, and the kills would then
        // prove nothing.
        ASSERT_NE(result, original);

        for (int i = 0; i < 12; ++i) {
            // Only the image is put back before each try. Other files, such as an extracted
            // acpi.out, stay in the shared directory.
            WriteWholeFile(dir.file("image.bin"), ByteView(original));
            RunOptions killed = options;
            // The delay lies between 0 and 39999 microseconds.
            killed.killAfterMicroseconds = static_cast<int>(rng() % 40000);
            // The exit code is ignored, because the run may finish before the kill arrives.
            RunModfuse(args, killed);
            Bytes after;
            ASSERT_TRUE(ReadWholeFile(dir.file("image.bin"), after));
            ASSERT_TRUE(after == original || after == result)
                << "a mixture after a kill at " << killed.killAfterMicroseconds << " us";
        }
    }
}

}  // namespace
}  // namespace modfuse::testing
