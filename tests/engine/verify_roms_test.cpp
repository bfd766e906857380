// The check before flashing and the option ROMs of an image: the real ones
// pass, one whose own checksum fails in a slot is damage.
#include <gtest/gtest.h>

#include "engine/session.h"
#include "engine/verify.h"
#include "image/add_fixture.h"
#include "support/real_modules.h"

namespace modfuse::testing {
namespace {

VerifyReport Check(const Bytes& data) {
    BiosImage image = MakeImage(data);
    SummaryOptions options;
    options.ExpandAll = true;
    return VerifyImage(image, SummarizeImage(image, options));
}

// The findings about option ROMs (the synthetic System BIOS module of the
// fixtures does not expand; that is not what these tests look at).
std::vector<VerifyFinding> RomFindings(const std::vector<VerifyFinding>& findings) {
    std::vector<VerifyFinding> out;
    for (const VerifyFinding& f : findings)
        if (f.Kind.rfind("rom-", 0) == 0) out.push_back(f);
    return out;
}

TEST(VerifyRoms, NoRealRomIsFlagged) {
    // The real members as they lay in their images.
    const VerifyReport real = Check(RealModulesImage());
    EXPECT_TRUE(RomFindings(real.Damage).empty()) << RomFindings(real.Damage)[0].Message;
    // The one ROM whose file is shorter than its header says is a note.
    const std::vector<VerifyFinding> notes = RomFindings(real.Notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Kind, "rom-short");
    EXPECT_NE(notes[0].Message.find("(hpt_121.bin)"), std::string::npos) << notes[0].Message;
    EXPECT_NE(notes[0].Message.find("holds 23590 bytes, but its header declares 30720"), std::string::npos)
        << notes[0].Message;

    // Every real ROM file, added to its family.
    for (const char* file : {"r01_vga_pci_a.rom", "r02_vga_pci_a_same_id.rom", "r03_vga_pci_b.rom", "r04_vga_pci_c.rom",
                             "r05_vga_pci_class_at_0d.rom", "r06_net_pci.rom", "r07_ide_pci.rom", "r08_scsi_pci.rom",
                             "r09_vga_isa.rom", "r10_scsi_isa.rom"}) {
        SCOPED_TRACE(file);
        const std::string name = file;
        const std::string keyword = name.find("isa") != std::string::npos   ? "/isa"
                                    : name.find("vga") != std::string::npos ? "/vga"
                                                                             : "/pci";
        Session session;
        std::string message;
        ASSERT_TRUE(session.Open(SampleImage(), "image.bin", message)) << message;
        BeginCapture();
        EXPECT_TRUE(session.Add(keyword, ByteView(ReadRom(file)), file).Ok);
        EndCapture();
        const VerifyReport added = Check(session.Data());
        EXPECT_TRUE(RomFindings(added.Damage).empty());
        EXPECT_TRUE(RomFindings(added.Notes).empty());
    }
}

TEST(VerifyRoms, ARomThatFailsItsChecksumInASlotIsDamage) {
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(SampleImage(), "image.bin", message)) << message;
    Bytes rom = ReadRom("r07_ide_pci.rom");
    rom[0x300] += 2;
    BeginCapture();
    ASSERT_TRUE(session.Add("/pci", ByteView(rom), "ide.rom", {.Force = true}).Ok);
    ASSERT_TRUE(session.Add("/other", ByteView(rom), "other.rom", {.Force = true, .TypeText = "4012:0"}).Ok);
    EndCapture();
    const VerifyReport r = Check(session.Data());
    const std::vector<VerifyFinding> damage = RomFindings(r.Damage);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].Kind, "rom-checksum");
    EXPECT_NE(damage[0].Message.find("(ide.rom)"), std::string::npos) << damage[0].Message;
    EXPECT_NE(damage[0].Message.find("fails its own checksum (its bytes add up to 02h, not 00h)"), std::string::npos)
        << damage[0].Message;
    // Under a type word that is no slot it is a note.
    bool noted = false;
    for (const VerifyFinding& f : r.Notes) noted |= f.Kind == "rom-checksum" && f.Message.find("(other.rom)") != std::string::npos;
    EXPECT_TRUE(noted);
}

}  // namespace
}  // namespace modfuse::testing
