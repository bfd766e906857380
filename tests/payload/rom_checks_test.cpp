// The checks of an option ROM before it is added: what the real ROMs pass,
// what a changed byte, a cut file, a PCI data structure that disagrees with
// the header or a foreign code type gets, and the checksum correction.
#include "payload/rom_checks.h"

#include <gtest/gtest.h>

#include "core/option_rom.h"
#include "engine/session.h"
#include "image/add_fixture.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// Adds the first n bytes modulo 256, the way an option ROM's checksum is counted, so a ROM in
// order gives 0. The walk also stops at the end of b, so an n taken from a header may exceed the
// file's length.
std::uint8_t SumOf(const Bytes& b, std::size_t n) {
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < n && i < b.size(); ++i) s = static_cast<std::uint8_t>(s + b[i]);
    return s;
}

// The ROM with its last declared byte set so that it sums to 0 again.
Bytes Resummed(Bytes rom) {
    std::uint32_t at = 0;
    // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros can't be used in a function
    // that returns a value.
    EXPECT_TRUE(FixOptionRomChecksum(rom, at));
    return rom;
}

// Works on its own copy and leaves the sum wrong on purpose, unlike WithPciField. The position
// isn't checked, so it must lie inside the ROM.
Bytes WithByte(Bytes rom, std::size_t at, std::uint8_t value) {
    rom[at] = value;
    return rom;
}

// The header is kept, so the ROM goes on declaring its full length while only half the bytes are
// there.
Bytes Half(Bytes rom) {
    rom.resize(rom.size() / 2);
    return rom;
}

// A field of the PCI data structure changed, the sum made right again.
Bytes WithPciField(Bytes rom, std::size_t field, std::uint8_t value) {
    // The header holds the offset of the PCI data structure at 18h, low byte first; field counts
    // from the start of that structure.
    const std::size_t at = rom[0x18] | (rom[0x19] << 8);
    rom[at + field] = value;
    // Without the new sum the ROM would be refused for its checksum, and the changed field would
    // never be what the case tests.
    return Resummed(std::move(rom));
}

// One call of Session::Add and what it must give. An empty message doesn't ask for silence: the
// test then only checks that no "Note:" appears.
struct RomCase {
    std::string what;
    const char* keyword;
    Bytes rom;
    SessionChoices choices;
    bool added;
    std::string message;  // a part of the messages; "" for none expected
};

std::vector<RomCase> Cases() {
    std::vector<RomCase> cases;
    const struct {
        const char* file;
        const char* keyword;
    } real[] = {
        {"r01_vga_pci_a.rom", "/vga"}, {"r02_vga_pci_a_same_id.rom", "/vga"}, {"r03_vga_pci_b.rom", "/vga"},
        {"r04_vga_pci_c.rom", "/vga"}, {"r05_vga_pci_class_at_0d.rom", "/vga"}, {"r06_net_pci.rom", "/pci"},
        {"r07_ide_pci.rom", "/pci"},   {"r08_scsi_pci.rom", "/ncr"},           {"r09_vga_isa.rom", "/isa"},
        {"r10_scsi_isa.rom", "/isa"},
    };
    // Each real ROM gives four cases: untouched, damaged, damaged with the fix asked for, and cut
    // short.
    for (const auto& r : real) {
        const Bytes rom = ReadRom(r.file);
        // A bad sum is reported differently under /isa: the file is then said not to be a BIOS ROM
        // at all, while the other keywords name the sum.
        const bool isa = std::string(r.keyword) == "/isa";
        // One of them declares a longer image in its PCI data structure than in its header.
        const bool longer = std::string(r.file) == "r04_vga_pci_c.rom";
        // The two lengths disagree by 8 blocks of 512 bytes (72 against 64), which earns a message
        // but no refusal.
        cases.push_back({std::string(r.file) + " as it is", r.keyword, rom, {}, true,
                         longer ? "gives an image length of 36864 bytes, its header 32768 bytes" : ""});
        // One byte in the middle of the code changed.
        Bytes changed = rom;
        // Adding 1 raises the sum by exactly 1 modulo 256, even where FFh wraps to 00h. That is
        // why the expected message can name 01h for each of these ROMs.
        changed[rom.size() / 3] += 1;
        cases.push_back({std::string(r.file) + " with one byte changed", r.keyword, changed, {}, false,
                         isa ? "file is not BIOS ROM" : "fails its own checksum (its bytes add up to 01h, not 00h)"});
        cases.push_back({std::string(r.file) + " with one byte changed and the fix", r.keyword, changed,
                         {.FixRomChecksum = true}, true, "so that the ROM's bytes add up to 00h"});
        // The file's own size serves as the declared one, which holds only for ROM files exactly
        // as long as their header says. r10, with 16384 bytes, is left with 8192.
        cases.push_back({std::string(r.file) + " cut to half", r.keyword, Half(rom), {}, false,
                         "holds " + std::to_string(rom.size() / 2) + " bytes, but its header declares " +
                             std::to_string(rom.size())});
    }
    const Bytes net = ReadRom("r06_net_pci.rom");
    // Flipping the lowest bit moves the sum by 1 up or down, so it can't stay 0 whatever the byte
    // was.
    cases.push_back({"a changed byte with --force", "/pci", WithByte(net, 0x1000, net[0x1000] ^ 1), {.Force = true},
                     true, "added as it is (--force)"});
    // Lengths count in blocks of 512 bytes: 20h is 32 blocks, or 16384 bytes, against the header's
    // 146 blocks, or 74752. The ROM is still added.
    cases.push_back({"a PCI image length that differs", "/pci", WithPciField(net, 0x10, 0x20), {}, true,
                     "gives an image length of 16384 bytes, its header 74752 bytes"});
    // The sum is right again here, so the refusal can only come from the code type.
    cases.push_back({"a code type that is not x86", "/pci", WithPciField(net, 0x14, 0x03), {}, false,
                     "a PCI image of code type 3, not 0 (x86)"});
    cases.push_back({"a PnP header with its strings", "/pci", net, {}, true, ""});
    // --force overrides a wrong sum, but not missing bytes.
    cases.push_back({"an ISA ROM cut short, even with --force", "/isa", Half(ReadRom("r10_scsi_isa.rom")), {.Force = true},
                     false, "holds 8192 bytes, but its header declares 16384; nothing added\n"});
    // The message carries "bad.rom" because the test passes that name to Add for every case,
    // whichever file the bytes came from.
    cases.push_back({"the ISA ROM that fails its sum", "/isa", ReadRom("r11_isa_badsum.rom"), {}, false,
                     "CAUTION: bad.rom file is not BIOS ROM"});
    cases.push_back({"a slot type of /other", "/other", WithByte(net, 0x1000, net[0x1000] ^ 1),
                     {.TypeText = "4090:0"}, false, "fails its own checksum"});
    // The file begins with 11h 11h instead of the signature 55h AAh.
    cases.push_back({"a file without the signature", "/pci", Bytes(4096, 0x11), {}, false, "file is not BIOS ROM"});
    return cases;
}

TEST(RomChecks, RealRomsPassAndBrokenOnesAreRefusedBeforeTheImageChanges) {
    const Bytes image = SampleImage();
    for (const RomCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so that a ROM added by one can't change the outcome of the
        // next.
        Session session;
        std::string message;
        ASSERT_TRUE(session.Open(image, "image.bin", message)) << message;
        // Capturing keeps anything Add prints out of the test's own output; the checks below read
        // the result's text instead.
        BeginCapture();
        SessionResult r = session.Add(c.keyword, ByteView(c.rom), "bad.rom", c.choices);
        EndCapture();
        EXPECT_EQ(r.Ok, c.added) << r.Text();
        EXPECT_EQ(session.Changed(), c.added) << r.Text();
        if (c.message.empty()) {
            EXPECT_EQ(r.Text().find("Note:"), std::string::npos) << r.Text();
        } else {
            EXPECT_NE(r.Text().find(c.message), std::string::npos) << r.Text();
        }
        if (!c.added) {
            // Compares the bytes as well as the flag above, so a refusal that came after a partial
            // change would show.
            EXPECT_TRUE(session.Data() == image);
        }
    }
}

TEST(RomChecks, TheFixChangesExactlyTheLastDeclaredByte) {
    for (const char* file : {"r03_vga_pci_b.rom", "r06_net_pci.rom", "r11_isa_badsum.rom"}) {
        SCOPED_TRACE(file);
        Bytes rom = ReadRom(file);
        // XOR with a value other than 0 always changes the byte, and so the sum.
        rom[100] ^= 0x5A;
        const Bytes before = rom;
        // Byte 2 of the header counts blocks of 512 bytes. For r06 that is 146 * 512 = 74752,
        // which puts the byte to correct at 74751.
        const std::size_t declared = rom[2] * 512u;
        std::uint32_t at = 0;
        ASSERT_TRUE(FixOptionRomChecksum(rom, at));
        EXPECT_EQ(at, declared - 1);
        EXPECT_EQ(SumOf(rom, declared), 0);
        std::size_t differing = 0;
        // Each comparison adds 0 or 1. Byte 100 already differs in before, so only the correction
        // is counted.
        for (std::size_t i = 0; i < rom.size(); ++i) differing += rom[i] != before[i];
        EXPECT_EQ(differing, 1u);
        EXPECT_TRUE(ExamineOptionRom(ByteView(rom)).ChecksumOk);
    }
    // The 37376 bytes left end well before offset 74751, where the correction belongs. The call
    // must fail and leave the bytes as they were.
    Bytes cut = Half(ReadRom("r06_net_pci.rom"));
    const Bytes before = cut;
    std::uint32_t at = 0;
    EXPECT_FALSE(FixOptionRomChecksum(cut, at)) << "a ROM cut short has no last byte to correct";
    EXPECT_TRUE(cut == before);
}

TEST(RomChecks, TheCommandLineFixesTheCopyAndRefusalsFailTheRun) {
    if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
    TempDir dir;
    Bytes rom = ReadRom("r07_ide_pci.rom");
    // Raises the sum from 00h to 01h, the value the refusal below quotes.
    rom[0x200] += 1;
    ASSERT_TRUE(WriteWholeFile(dir.file("ide.rom"), ByteView(rom)));
    ASSERT_TRUE(WriteWholeFile(dir.file("image.bin"), ByteView(SampleImage())));

    RunResult refused = RunModfuse({"image.bin", "/pci", "ide.rom", "/err"}, {.directory = dir.path()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("ide.rom fails its own checksum (its bytes add up to 01h, not 00h): boards skip or "
                               "hang on such a ROM; nothing added. --fix-rom-checksum corrects it, --force adds it "
                               "as it is\n"),
              std::string::npos)
        << refused.err;
    // A refused run must leave the image on disk as it was, not just report the failure.
    EXPECT_TRUE(FileBytes(dir.file("image.bin")) == SampleImage());

    RunResult fixed = RunModfuse({"image.bin", "--fix-rom-checksum", "/pci", "ide.rom"}, {.directory = dir.path()});
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    // 3FFFh is 16383, the last byte of a ROM that declares 16384.
    EXPECT_NE(fixed.err.find("byte 3FFFh changed"), std::string::npos) << fixed.err;
    EXPECT_TRUE(FileBytes(dir.file("ide.rom")) == rom) << "the user's file is not touched";
    Bytes out;
    // The input answers the program's questions, the last answer being the name of the file to
    // write. Reading the ROM back out of the image shows that the corrected copy was stored.
    RunResult extract = RunModfuse({"image.bin", "/pci", "extract"}, {.directory = dir.path(), .input = "B\nout.rom\n"});
    ASSERT_TRUE(ReadWholeFile(dir.file("out.rom"), out)) << extract.out << extract.err;
    EXPECT_EQ(SumOf(out, out.size()), 0) << extract.out;
}

}  // namespace
}  // namespace modfuse::testing
