// What a run that changes nothing does to the image: nothing. Edits that are
// refused, fail or find their component already there leave every byte, the
// checksums too; and dumps that are no image are refused before any pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/binary_dir_fixture.h"
#include "core/run_state.h"
#include "image/add_fixture.h"
#include "image/closing.h"
#include "platform/console.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

class UnchangedCli : public BinaryDirTest {
protected:
    bool PartsReady() const override { return true; }
};


bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The image's checksums are not in the form the closing updates write, as in
// many untouched vendor images: a closing pass would change them.
Bytes ImageWithForeignChecksums(const std::vector<Bytes>& members) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, members);
    Bytes image = b.bytes();
    EXPECT_FALSE(Closed(image) == image);
    return image;
}

TEST_F(UnchangedCli, RefusedAndNeedlessEditsWriteNothing) {
    const Bytes isa = ReadRom("r10_scsi_isa.rom");
    // A stored member that fills the space up to 0x100 bytes below its end.
    const Bytes fill = StoredMember("fill.bin", 0x4000, Pattern(0x2E000 - 0x100 - 0x10000 - 36 - 3));
    Save("big.lzh", StoredMember("big.bin", 0x4012, Pattern(0x1000), 0, true));
    Save("isa.lzh", StoredMember("isa.rom", 0x40A4, isa, 0, true));
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // a line of the refusal
    };
    const Case cases[] = {
        {"no room", ImageWithForeignChecksums({fill}), {"image.bin", "/oem0", "big.lzh"}, 0, "not enough space"},
        {"no room, /err", ImageWithForeignChecksums({fill}), {"image.bin", "/oem0", "big.lzh", "/err"}, 1,
         "not enough space"},
        {"already there", ImageWithForeignChecksums({StoredMember("isa.rom", 0x40A4, isa)}),
         {"image.bin", "/isa", "isa.lzh"}, 0, "ISA ROM Exist"},
        {"nothing to release, /err", ImageWithForeignChecksums({}), {"image.bin", "/oem3", "release", "/err"}, 1,
         ""},
        {"a dry run", ImageWithForeignChecksums({fill}), {"image.bin", "/oem0", "big.lzh", "--dry-run"}, 0,
         "not enough space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("image.bin", c.image);
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.out + r.err, c.says)) << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, "image.bin was left as it was\n")) << r.err;
        EXPECT_TRUE(Load("image.bin") == c.image) << "the image was written";
    }

    // A run that does change a member still brings the checksums up to date.
    Save("image.bin", ImageWithForeignChecksums({}));
    RunResult added = Run({"image.bin", "/oem0", "big.lzh"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_FALSE(Contains(added.err, "left as it was")) << added.err;
    const Bytes after = Load("image.bin");
    EXPECT_TRUE(Closed(after) == after);
}

// A failed chip read is refused in every view and by every edit, before any
// pass, and the file stays as it is.
TEST_F(UnchangedCli, BlankDumpsAreRefusedEverywhere) {
    Save("vga.rom", ReadRom("r01_vga_pci_a.rom"));
    const std::vector<std::vector<std::string>> views = {
        {"dump.bin", "/D"},          {"dump.bin", "--json"},        {"dump.bin", "--verify"},
        {"dump.bin", "--map"},       {"dump.bin", "--verify", "--json"}, {"dump.bin", "/vga", "vga.rom"},
        {"dump.bin", "/vga", "vga.rom", "--dry-run"}, {"dump.bin", "/vga", "extract"},
    };
    for (std::uint32_t size : {0x20000u, 0x40000u, 300u * 1024, 0x80000u, 0x100000u}) {
        for (std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
            const Bytes dump(size, value);
            const std::string says = std::string("dump.bin is erased: every byte is ") + (value ? "FF" : "00") +
                                     "h (a blank chip, or a read that failed)\n";
            for (const std::vector<std::string>& args : views) {
                SCOPED_TRACE(std::to_string(size) + " bytes of " + std::to_string(value) + ": " + args[1]);
                Save("dump.bin", dump);
                RunResult r = Run(args);
                EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
                EXPECT_TRUE(Contains(r.err, says)) << r.err;
                EXPECT_FALSE(Contains(r.out, "BIOS component *") || Contains(r.out, "FFFFFFFF")) << r.out;
                EXPECT_TRUE(Load("dump.bin") == dump);
                EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"dump.bin", "vga.rom"}));
            }
        }
    }
}

// A layout whose checksum bytes lie in the free space of the chain: a new
// member must end before them, or the closing updates would write into it.
TEST_F(UnchangedCli, AMemberNeverCoversTheChecksumBytes) {
    ImageBuilder b(0x40000);
    b.Layout(0x2F010, {.w8 = 0x1000, .w12 = 0xE000});  // checksum block at 21000h, the space ends at 2E000h
    b.SystemBios(0, 0x8000);
    b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(0x21E00 - 0x10000 - 36))});  // ends at 21E00h
    const Bytes image = b.bytes();
    Save("big.lzh", StoredMember("big.bin", 0x4012, Pattern(0x1000), 0, true));
    Save("small.lzh", StoredMember("small.bin", 0x4012, Pattern(0x100), 0, true));

    Save("image.bin", image);
    RunResult refused = Run({"image.bin", "/oem0", "big.lzh", "/err"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, "Note: the checksum bytes of image.bin at 21FFEh lie in the compress code space; "
                                      "a new member must end before them\n"))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, "not enough space")) << refused.err;
    EXPECT_TRUE(Load("image.bin") == image);

    RunResult fits = Run({"image.bin", "/oem0", "small.lzh"});
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_FALSE(Contains(fits.err, "checksum bytes")) << fits.err;
    RunResult check = Run({"image.bin", "--verify"});
    EXPECT_FALSE(Contains(check.out, "(small.bin)")) << check.out;  // it expands with its CRC
}

TEST_F(UnchangedCli, AnOddSizeIsANoteNotARefusal) {
    Bytes image = ImageWithForeignChecksums({});
    image.resize(image.size() + 512, 0xFF);  // a dump with a header of some programmer
    Save("image.bin", image);
    RunResult r = Run({"image.bin", "/D"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Note: image.bin is 262656 bytes: flash dumps are a power of two; a header or a cut read?\n"))
        << r.err;
}

}  // namespace
}  // namespace modfuse::testing
