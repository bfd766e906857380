// Adding components through the built binary: slots, replacement, refusals,
// the aligned and non-compressed kinds, the space check, the closing
// checksums, and a codec fatal error in the middle of a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "cli/binary_dir_fixture.h"
#include "image/add_fixture.h"
#include "image/closing.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// Tests that check standard output compare it from its first byte, so they all start from this
// text.
const std::string kBanner = std::string("modfuse ") + MODFUSE_VERSION + " - System BIOS component editor\n\n";

// Gives true when lhasa is not installed, so the check then proves nothing and the test rests on
// its other expectations.
bool LhasaAccepts(const std::string& archive) {
    if (std::system("command -v lhasa >/dev/null 2>&1") != 0) return true;
    return std::system(("lhasa t '" + archive + "' >/dev/null 2>&1").c_str()) == 0;
}

// PartsReady names what these tests depend on: the image layout, the codec and the archive writer.
class AddCliTest : public BinaryDirTest {
protected:
    bool PartsReady() const override { return LayoutAvailable() && CodecAvailable() && ArchiveWriterAvailable(); }
    // Reads the file again from the test folder, so the checks see what the run wrote to disk.
    BiosImage Result() { return Open(Load("image.bin")); }
};

// Both conditions must hold after a run that closes the image: the word sum over all its data is 0
// and the checksum byte is right.
void ExpectClosingSums(const BiosImage& image) {
    EXPECT_EQ(WordSumOf(image.Data), 0);
    ExpectChecksumByte(image);
}

TEST_F(AddCliTest, FirstVgaRomIsCompressedAndAppended) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    // Saved as built, without Closed, so the sums checked at the end must come from the run
    // itself.
    Save("image.bin", b.bytes());
    Bytes rom = ReadRom("r01_vga_pci_a.rom");
    Save("vga.rom", rom);

    // Taken after both inputs are saved and before the run, so a leftover work file would show up
    // as an extra entry.
    const std::vector<std::string> before = dir_.Entries();
    RunResult r = Run({"image.bin", "/vga", "vga.rom"});
    EXPECT_EQ(r.exitCode, 0);
    // Only the start is compared, since progress text follows the file name.
    EXPECT_EQ(r.out.rfind(kBanner + "Adding vga.rom ", 0), 0u) << r.out;
    EXPECT_EQ(r.err.find_first_not_of('.'), std::string::npos) << r.err;  // only the progress dots
    BiosImage image = Result();
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4080);
    // The run leaves nothing but the image and the ROM in the folder: the
    // archive was built in memory.
    EXPECT_EQ(dir_.Entries(), before);
    // The member, as a one-member archive, passes lhasa and expands to the ROM again.
    Bytes archive = ByteView(image.Data).copy(chain[1].Offset, chain[1].Header.TotalSize() + chain[1].Header.PackedSize + 1);
    // The + 1 in the copy takes in the zero byte after the packed data, which ends a one-member
    // archive.
    EXPECT_EQ(archive.back(), 0x00);
    // Written only after the folder listing was compared; earlier it would count as a leftover.
    Save("member.lzh", archive);
    EXPECT_TRUE(LhasaAccepts(dir_.file("member.lzh")));
    Bytes back;
    ASSERT_TRUE(ExpandArchive(ByteView(archive), back));
    EXPECT_EQ(back, rom);
    ExpectClosingSums(image);
}

// Five VGA members fill 0x4080 to 0x4084, the sixth takes 0x4085 and the seventh finds no slot.
// Each ROM must be for a different device, otherwise an addition would replace a member and not
// need a new slot.
TEST_F(AddCliTest, SecondVgaGoesToTheNextSlotAndTheSeventhIsRefused) {
    Bytes base = ReadRom("r01_vga_pci_a.rom");
    std::vector<Bytes> roms = {base, ReadRom("r03_vga_pci_b.rom"), ReadRom("r04_vga_pci_c.rom"),
                               ReadRom("r05_vga_pci_class_at_0d.rom"), WithDevice(base, 0x2222)};
    ImageBuilder b = StandardBuilder(BigImage());
    b.Chain(0x10000, VgaSlotMembers(roms));
    Save("image.bin", b.bytes());
    // The archive carries type 0x4080; the run has to change it to that of the free slot, 0x4085.
    Save("six.lzh", StoredMember("six.rom", 0x4080, WithDevice(base, 0x3333), 0, true));
    Save("seven.lzh", StoredMember("seven.rom", 0x4080, WithDevice(base, 0x4444), 0, true));

    RunResult r = Run({"image.bin", "/vga", "six.lzh", "/vga", "seven.lzh", "/err"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + "Combine six.lzh file to image.bin...\nCombine seven.lzh file to image.bin...\n\n");
    EXPECT_EQ(r.err, "WARNING : VGA ROM Max 6 slots.\n!!! Combine VGA have some error.\n");
    // With /err and a failure nothing is closed, but the first pass's member is there.
    BiosImage image = Result();
    EXPECT_EQ(TypesOf(image), (std::vector<std::uint16_t>{0x4080, 0x4081, 0x4082, 0x4083, 0x4084, 0x4085}));
    // The sixth member holds the data of six.lzh, so the refused seventh did not overwrite it.
    EXPECT_EQ(StoredData(image, ChainOf(image)[5]), WithDevice(base, 0x3333));
}

// The new ROM has the device of a.rom, which sits third with type 0x4082. That member is taken
// out, d.rom moves down over the gap, and the new member goes to the end of the chain but inherits
// type 0x4082 and not the 0x4080 of its archive.
TEST_F(AddCliTest, SameDeviceReplacementClosesTheChain) {
    Bytes r01 = ReadRom("r01_vga_pci_a.rom"), r03 = ReadRom("r03_vga_pci_b.rom"), r04 = ReadRom("r04_vga_pci_c.rom"),
          r05 = ReadRom("r05_vga_pci_class_at_0d.rom"), r02 = ReadRom("r02_vga_pci_a_same_id.rom");
    ImageBuilder b = StandardBuilder(BigImage());
    b.Chain(0x10000, {StoredMember("b.rom", 0x4080, r03), StoredMember("c.rom", 0x4081, r04),
                      StoredMember("a.rom", 0x4082, r01), StoredMember("d.rom", 0x4083, r05)});
    Save("image.bin", b.bytes());
    Save("new.lzh", StoredMember("new.rom", 0x4080, r02, 0, true));

    RunResult r = Run({"image.bin", "/vga", "new.lzh"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Combine new.lzh file to image.bin...\n");
    EXPECT_EQ(r.err, "");
    ImageBuilder want = StandardBuilder(BigImage());
    want.Chain(0x10000, {StoredMember("b.rom", 0x4080, r03), StoredMember("c.rom", 0x4081, r04),
                         StoredMember("d.rom", 0x4083, r05), StoredMember("new.rom", 0x4082, r02)});
    // Comparing the whole file, and not just the chain, also covers the bytes after the last
    // member and the checksums.
    EXPECT_TRUE(Load("image.bin") == Closed(want.bytes()));
}

TEST_F(AddCliTest, IdenticalIsaRomIsRefusedAndTheImageKeepsItsBytes) {
    Bytes rom = ReadRom("r10_scsi_isa.rom");
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("isa.rom", 0x40A4, rom)});
    Bytes original = Closed(b.bytes());
    Save("image.bin", original);
    Save("isa.lzh", StoredMember("isa.rom", 0x40A4, rom, 0, true));

    // Without /err a refused component still ends with exit code 0, so the failure shows only in
    // the text on the error stream.
    RunResult r = Run({"image.bin", "/isa", "isa.lzh"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Combine isa.lzh file to image.bin...\n");
    EXPECT_EQ(r.err, "CAUTION : This [isa.lzh] ISA ROM Exist\nimage.bin was left as it was\nmodfuse: failed: ISA (exit code 0; /err makes it 1)\n");
    EXPECT_TRUE(Load("image.bin") == original);
}

TEST_F(AddCliTest, IsaSegmentArgumentGoesIntoBytes15And16) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    Save("image.bin", b.bytes());
    Save("isa.rom", ReadRom("r09_vga_isa.rom"));
    Save("logo.lzh", StoredMember("logo.bmp", 0x4000, Pattern(0x80, 3), 0, true));

    // The segment is an optional third word after the ROM. A /logo follows it to show that parsing
    // goes on at the right argument.
    RunResult r = Run({"image.bin", "/isa", "isa.rom", "D000:0", "/logo", "logo.lzh"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    BiosImage image = Result();
    auto chain = ChainOf(image);
    // Still two members: the new logo replaced the old one and was appended after the ISA ROM,
    // which is why the ISA ROM is now first.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].Header.TypeWord, 0x40A0);
    EXPECT_EQ(image.Data[chain[0].Offset + 15], 0x00);
    // The segment is stored low byte first, so D000 becomes 00 D0.
    EXPECT_EQ(image.Data[chain[0].Offset + 16], 0xD0);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4000);  // the segment argument was consumed, /logo ran
    ExpectClosingSums(image);
}

TEST_F(AddCliTest, NoCompressPadsItsHeaderToAlignTheData) {
    ImageBuilder b = StandardBuilder();
    // fill.bin takes 36 bytes besides its data, so the chain ends at 0x1F005, an address chosen to
    // be off a 16-byte boundary.
    ASSERT_EQ(b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(0xF005 - 36))}), 0x1F005u);
    Save("image.bin", b.bytes());
    Bytes data = Pattern(1000, 5);
    Save("a.bin", data);

    RunResult r = Run({"image.bin", "/NoCompress", "a.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Adding a.bin  100.0%\nCombine a.bin file to image.bin...\n");
    BiosImage image = Result();
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Offset, 0x1F005u);
    // A five-letter name needs a header size of 30, which would put the data at 0x1F005 + 2 + 30 =
    // 0x1F025. Eleven bytes of padding move it to 0x1F030 and give 41.
    EXPECT_EQ(chain[1].Header.HeaderSize, 41);
    // The 11 bytes of padding are counted here as well: 1000 + 11.
    EXPECT_EQ(chain[1].Header.PackedSize, 1011u);
    EXPECT_EQ(ByteView(image.Data).copy(0x1F030, 1000), data);
    // The zero byte that ends the member directly follows its 1000 data bytes.
    EXPECT_EQ(image.Data[0x1F030 + 1000], 0x00);
    ExpectClosingSums(image);
}

TEST_F(AddCliTest, NcCpuCodeBlockAndItsFreeAddressRecord) {
    // AreaEnd 0x3C000 in a 256 KB image: an 8 KB block lands at S - 0x6020.
    ImageBuilder b = StandardBuilder(UpperWindowShape());
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    // Supplies the record that receives the free address; the run fills in the field at its offset
    // 11.
    b.Bs1(0x3E100, 0);
    Save("image.bin", b.bytes());
    Bytes microcode = Pattern(0x2000, 9);
    // The microcode is wrapped in a DOS program, and only the payload may reach the image.
    Save("cpu.exe", DosExecutable(microcode));

    RunResult r = Run({"image.bin", "/NC_CPUCODE", "cpu.exe"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Combine NCPUCODE.BIN file to image.bin...\n");
    EXPECT_EQ(r.err, "");
    BiosImage image = Result();
    // The block ends 0x20 below AreaEnd, where the *ALIN16* text starts: 0x3C000 - 0x20 - 0x2000 =
    // 0x39FE0.
    EXPECT_EQ(ByteView(image.Data).copy(0x39FE0, 0x2000), microcode);
    EXPECT_TRUE(ByteView(image.Data).matches(0x3BFE0, "*ALIN16*", 8));
    // The address is stored relative to the end of the image: 0x39FE0 - 0x40000 = -0x6020, which
    // is 0xFFFF9FE0 in 32 bits. Adding the image size gives the offset back.
    EXPECT_EQ(ByteView(image.Data).u32or(0x3E100 + 11, 0), 0xFFFF9FE0u);
    EXPECT_EQ(image.NcpuSize, 0x2000u);
    ExpectClosingSums(image);
}

TEST_F(AddCliTest, OverrunLeavesEveryByte) {
    // A stored member of 34 + 0x1000 bytes that would end 0x120 above AreaEnd.
    std::uint32_t chainEnd = 0x2E000 + 0x120 - 34 - 0x1000;
    ImageBuilder b = StandardBuilder();
    // The filler makes the chain end at 0x2D0FE. From there the new member's 0x1022 bytes reach
    // 0x2E120, against an AreaEnd of 0x2E000, which is the 0120h in the message.
    b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(chainEnd - 0x10000 - 36))});
    Bytes original = Closed(b.bytes());
    Save("image.bin", original);
    Save("big.lzh", StoredMember("big.bin", 0x4012, Pattern(0x1000), 0, true));

    RunResult r = Run({"image.bin", "/oem0", "big.lzh"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Combine big.lzh file to image.bin...\n\n");
    EXPECT_EQ(r.err, "image.bin have not enough space for adding ROM. (Over 0120h bytes)\n"
                     "image.bin was left as it was\n"
                     "modfuse: failed: OEM0 (exit code 0; /err makes it 1)\n");
    EXPECT_TRUE(Load("image.bin") == original);
}

// The first component is good, the second has a damaged header and the third must never start.
// Unlike a refusal, a codec fatal error gives exit code 1 even without /err.
TEST_F(AddCliTest, CodecFatalErrorInTheMiddleWritesNothing) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    Save("image.bin", b.bytes());
    Save("a.bin", Pattern(5000, 1));
    Save("c.bin", Pattern(5000, 2));
    Bytes bad = StoredMember("vga.rom", 0x4080, ReadRom("r01_vga_pci_a.rom"), 0, true);
    bad[1] ^= 0x55;  // header sum no longer holds
    Save("vga.lzh", bad);

    RunResult r = Run({"image.bin", "/oem0", "a.bin", "/vga", "vga.lzh", "/oem1", "c.bin"});
    EXPECT_EQ(r.exitCode, 1);
    // Only the end of the output is compared, because the progress of a.bin comes before it.
    const std::string tail = "Combine vga.lzh file to image.bin...\nHeader sum error\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("c.bin"), std::string::npos);
    // The bytes are still those of the builder, so the member from the /oem0 pass that had gone
    // through is not in the file either.
    EXPECT_TRUE(Load("image.bin") == b.bytes());
}

TEST_F(AddCliTest, AddThenReleaseGivesBackTheOriginal) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000,
            {StoredMember("logo.bmp", 0x4000, Pattern(0x100)), StoredMember("acpi.bin", 0x4003, Pattern(0x80))});
    // The starting image must be closed, because the runs set the checksums and the last
    // comparison covers every byte.
    const Bytes original = Closed(b.bytes());
    Save("image.bin", original);
    Save("oem.bin", Pattern(3000, 4));
    Save("vga.rom", ReadRom("r04_vga_pci_c.rom"));

    RunResult add = Run({"image.bin", "/oem0", "oem.bin", "/vga", "vga.rom"});
    ASSERT_EQ(add.exitCode, 0);
    // Additions are appended in command line order. This is asserted first so that the releases
    // below are known to have something to remove.
    ASSERT_EQ(TypesOf(Result()), (std::vector<std::uint16_t>{0x4000, 0x4003, 0x4012, 0x4080}));
    RunResult release = Run({"image.bin", "/oem0", "release"});
    // The skip comes after the add was checked, so a build without release still tests that half.
    if (release.err.find("not available in this build") != std::string::npos) GTEST_SKIP() << "no release";
    // The VGA slot menu takes its choice from standard input.
    RunResult vga = Run({"image.bin", "/vga", "release"}, "1\n");
    EXPECT_EQ(release.exitCode, 0);
    EXPECT_EQ(vga.exitCode, 0);
    EXPECT_TRUE(Load("image.bin") == original) << release.out << release.err << vga.out << vga.err;
}

}  // namespace
}  // namespace modfuse::testing
