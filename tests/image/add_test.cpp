/*
 * Runs AddComponent on BIOS images built in memory and checks its result code, the two captured
 * output streams, the error bits and the image bytes. A test lays out a chain of members with
 * ImageBuilder, opens the bytes as a BiosImage, writes the input files, fills an AddInput and
 * calls RunAdd with a DriverState for the option. Expected images come from the builder too,
 * either patched by hand or built again in the wanted order, so bytes that should stay untouched
 * are compared as well. Input files go into the scratch folder and must exist before the payload
 * is read back from them.
 */
#include "image/add.h"

#include <gtest/gtest.h>

#include "image/add_fixture.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

// Holds what one add returned next to what it printed. The two streams, out and con, stay separate
// so that a test can tell which of them a message went to.
struct Outcome {
    AddResult Result;
    CapturedOutput Output;
};

// The result goes into a local first, so the add has finished before EndCapture() collects its
// output. The image and the state are changed in place, and the caller inspects them afterwards.
Outcome RunAdd(BiosImage& image, DriverState& state, const AddInput& input) {
    BeginCapture();
    AddResult r = AddComponent(image, state, input);
    return {r, EndCapture()};
}

// A small 2 KB PCI option ROM.
Bytes SmallPciRom(std::uint16_t device, std::uint16_t pcirOffset = 0x40) {
    // Byte 2 counts units of 512 bytes, so the 4 below declares exactly these 2048 bytes. The word
    // at 0x18 points to the PCI data structure.
    Bytes rom(2048, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 4;
    PutU16(rom.data() + 0x18, pcirOffset);
    // The pointer is stored even if the 16 bytes it leads to do not fit; the structure is then
    // left out, which keeps these writes inside the vector. With the default 0x40 it ends at byte
    // 80.
    if (pcirOffset + 16u <= rom.size()) {
        std::memcpy(rom.data() + pcirOffset, "PCIR", 4);
        PutU16(rom.data() + pcirOffset + 4, 0x1234);
        PutU16(rom.data() + pcirOffset + 6, device);
        rom[pcirOffset + 0x0F] = 0x01;
    }
    // Brings the sum of the whole ROM to 0 modulo 256, so it has to follow the other writes. If
    // the first 2047 bytes add up to 0x30, the last one becomes 0xD0.
    rom[2047] = static_cast<std::uint8_t>(0 - ByteSumOf(rom, 0, 2047));
    return rom;
}

// Writes the ROM file and its archive "bios.rom" (a stored member, as the archive writer makes it).
AddInput Prepare(int optionIndex, std::uint16_t newType, const std::string& romName, const Bytes& rom,
                 std::uint16_t archiveType = 0) {
    // ASSERT_ macros need a function that returns void, so this helper uses EXPECT_: a failed
    // write is recorded and the test still goes on.
    EXPECT_TRUE(WriteWholeFile(romName, ByteView(rom)));
    // An archiveType of 0 means "same as newType", so a type word of 0 cannot be asked for here.
    // The final true appends the archive's end byte.
    Bytes archive = StoredMember(romName, archiveType ? archiveType : newType, rom, 0, true);
    EXPECT_TRUE(WriteWholeFile("bios.rom", ByteView(archive)));
    AddInput in;
    in.OptionIndex = optionIndex;
    in.NewType = newType;
    EXPECT_TRUE(ReadWholeFile("bios.rom", in.Payload));
    in.RomFileName = romName;
    in.RomFile = rom;
    return in;
}

// Byte 0 is the header size without the first two bytes, and byte 1 is the sum over that many
// bytes from offset 2. Clearing bytes 15 and 16 happens on a copy, so the image keeps its type
// suffix.
bool HeaderSumHolds(const BiosImage& image, const ChainItem& item, bool clearSuffix) {
    Bytes h = ByteView(image.Data).copy(item.Offset, item.Header.TotalSize());
    if (clearSuffix) h[15] = h[16] = 0;
    return HeaderSum(h.data() + 2, h[0]) == h[1];
}

// The base SetUp runs first. A skip raised in SetUp keeps the test body from running, so the tests
// can take the image layout for granted.
class AddTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (!LayoutAvailable()) GTEST_SKIP() << "image layout not in this build";
    }
};

// With no VGA member in the chain there is nothing to compare and no slot to move to: the type
// stays 0x4080 and the member is written at the offset that Chain() returned.
TEST_F(AddTest, FirstVgaRomLandsAtChainEndUnchanged) {
    ImageBuilder b = StandardBuilder();
    std::uint32_t end = b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    BiosImage image = Open(b.bytes());
    Bytes rom = ReadRom("r01_vga_pci_a.rom");
    AddInput in = Prepare(kOptionVga, 0x4080, "vga.rom", rom);
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.rom");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.out, "");
    EXPECT_EQ(o.Output.con, "");
    // Starts from the untouched image and patches in just the new member, so a stray write
    // anywhere else makes the comparison fail.
    Bytes expected = b.bytes();
    Bytes member = StoredMember("vga.rom", 0x4080, rom);  // a stored member goes in without the end byte
    std::memcpy(expected.data() + end, member.data(), member.size());
    EXPECT_TRUE(image.Data == expected);
    EXPECT_TRUE(image.Changed);
    EXPECT_EQ(st.ErrorWord(), 0u);
}

// A VGA ROM of another device does not replace the one in 0x4080; it takes the next free type
// word, 0x4081, and stands behind it in the chain.
TEST_F(AddTest, SecondDifferentVgaRomMovesToNextSlot) {
    REQUIRE_CODEC();
    ImageBuilder b = StandardBuilder();
    Bytes first = ReadRom("r01_vga_pci_a.rom");
    b.Chain(0x10000, {StoredMember("a.rom", 0x4080, first)});
    BiosImage image = Open(b.bytes());
    Bytes rom = ReadRom("r03_vga_pci_b.rom");
    AddInput in = Prepare(kOptionVga, 0x4080, "vga.rom", rom);
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.rom");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.con, "");
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].Header.TypeWord, 0x4080);
    EXPECT_EQ(StoredData(image, chain[0]), first);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4081);
    EXPECT_EQ(StoredData(image, chain[1]), rom);
    // The type word is part of the summed header, so changing 0x4080 to 0x4081 requires a new sum.
    // The old one would be off by one.
    EXPECT_TRUE(HeaderSumHolds(image, chain[1], false));
    // The identity test leaves the expansion behind but not the member copy.
    EXPECT_FALSE(FileExists("FILE_BUF.STV"));
    EXPECT_TRUE(FileExists("original.tmp"));
}

// The VGA slots run from 0x4080 to 0x4085, right below the first PCI type 0x4086. With six of them
// taken, a ROM of yet another device is refused before the image is touched.
TEST_F(AddTest, SeventhVgaRomIsRefusedAndNothingChanges) {
    REQUIRE_CODEC();
    Bytes base = ReadRom("r01_vga_pci_a.rom");
    // The last two entries and the new ROM are copies of base under devices 0x2222, 0x3333 and
    // 0x4444. Without its own device number the new ROM would count as a replacement and not need
    // a seventh slot.
    std::vector<Bytes> roms = {base, ReadRom("r03_vga_pci_b.rom"), ReadRom("r04_vga_pci_c.rom"),
                               ReadRom("r05_vga_pci_class_at_0d.rom"), WithDevice(base, 0x2222),
                               WithDevice(base, 0x3333)};
    ImageBuilder b = StandardBuilder(BigImage());
    b.Chain(0x10000, VgaSlotMembers(roms));
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(kOptionVga, 0x4080, "vga7.rom", WithDevice(base, 0x4444));
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga7.rom");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kRefused);
    EXPECT_EQ(o.Output.con, "WARNING : VGA ROM Max 6 slots.\n");
    EXPECT_EQ(o.Output.out, "");
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_FALSE(image.Changed);
    // The error bit is the option number minus one, so option 1 sets bit 0. A refusal leaves
    // AbortFlag clear, unlike a file that fails the ROM check.
    EXPECT_EQ(st.ErrorWord(), 1u);
    EXPECT_FALSE(st.AbortFlag);
}

// A ROM of the same device replaces the old one instead of taking a new slot. The old member is
// cut out, those behind it move down, and the new one is appended at the end.
TEST_F(AddTest, SameDeviceInSlot3IsReplacedAndTheChainCloses) {
    REQUIRE_CODEC();
    Bytes r01 = ReadRom("r01_vga_pci_a.rom"), r03 = ReadRom("r03_vga_pci_b.rom"), r04 = ReadRom("r04_vga_pci_c.rom"),
          r05 = ReadRom("r05_vga_pci_class_at_0d.rom");
    ImageBuilder b = StandardBuilder(BigImage());
    b.Chain(0x10000, {StoredMember("b.rom", 0x4080, r03), StoredMember("c.rom", 0x4081, r04),
                      StoredMember("a.rom", 0x4082, r01), StoredMember("d.rom", 0x4083, r05)});
    BiosImage image = Open(b.bytes());
    Bytes r02 = ReadRom("r02_vga_pci_a_same_id.rom");  // same vendor, device and class as r01
    AddInput in = Prepare(kOptionVga, 0x4080, "new.rom", r02);
    DriverState st = StateFor(1, 0x4080, "4080:0", "new.rom");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.con, "");

    // The order in the chain is no longer the order of the types: 0x4080, 0x4081, 0x4083 and then
    // 0x4082, because the freed slot number is used again at the end of the chain.
    ImageBuilder want = StandardBuilder(BigImage());
    want.Chain(0x10000, {StoredMember("b.rom", 0x4080, r03), StoredMember("c.rom", 0x4081, r04),
                         StoredMember("d.rom", 0x4083, r05), StoredMember("new.rom", 0x4082, r02)});
    Bytes expected = want.bytes();
    // The member took slot 0x4082 (freed by the replacement), so its header sum was made again.
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_TRUE(HeaderSumHolds(image, chain[3], false));
    EXPECT_TRUE(image.Data == expected);
}

// The 26 members take 0x4086 to 0x4086 + 25 = 0x409F. At 32 + 2048 + 1 bytes apiece they fill
// about 54 KB of the 120 KB between 0x10000 and 0x2E000, so it is the slot count that refuses the
// next ROM, not the space.
TEST_F(AddTest, PciSlotsEndAt409F) {
    REQUIRE_CODEC();
    std::vector<Bytes> members;
    for (std::uint16_t i = 0; i < 26; ++i)
        members.push_back(StoredMember("p.rom", static_cast<std::uint16_t>(0x4086 + i), SmallPciRom(100 + i)));
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, members);
    BiosImage image = Open(b.bytes());
    // Device 999 matches none of the devices 100 to 125 in the chain, so replacement is no way
    // out.
    AddInput in = Prepare(kOptionPci, 0x4086, "pci.rom", SmallPciRom(999));
    DriverState st = StateFor(13, 0x4086, "4086:0", "pci.rom");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kRefused);
    EXPECT_EQ(o.Output.con, "WARNING : PCI ROM Max 26 slots.\n");
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_EQ(st.ErrorWord(), 1u << 12);
}

// Identity is decided through the pointer at 0x18. The old "PCIR" bytes with device 7 are still at
// 0x40 in the new ROM, but they must not count once the pointer leads elsewhere.
TEST_F(AddTest, PciDataStructureOutsideTheRomIsNeverIdentical) {
    REQUIRE_CODEC();
    Bytes old = SmallPciRom(7);
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("p.rom", 0x4086, old)});
    BiosImage image = Open(b.bytes());
    // Same bytes where the PCI data structure was, but the pointer now leads outside the ROM.
    Bytes rom = old;
    PutU16(rom.data() + 0x18, 0x7FF0);
    // Subtracting the sum of the whole ROM from its last byte makes the total 0 again, so the
    // changed pointer does not also leave a bad sum.
    rom[2047] = static_cast<std::uint8_t>(rom[2047] - ByteSumOf(rom));
    AddInput in = Prepare(kOptionPci, 0x4086, "pci.rom", rom);
    DriverState st = StateFor(13, 0x4086, "4086:0", "pci.rom");

    ASSERT_EQ(RunAdd(image, st, in).Result, AddResult::kPlaced);
    // Two members prove that the ROM took a slot of its own. Had it been found identical, one
    // member of type 0x4086 would remain.
    EXPECT_EQ(TypesOf(image), (std::vector<std::uint16_t>{0x4086, 0x4087}));
}

TEST_F(AddTest, IdenticalIsaRomIsRefused) {
    REQUIRE_CODEC();
    Bytes rom = ReadRom("r10_scsi_isa.rom");
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(64)), StoredMember("isa.rom", 0x40A4, rom)});
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(kOptionIsa, 0x40A4, "scsi.rom", rom);
    DriverState st = StateFor(17, 0x40A4, "40A4:0", "scsi.rom");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kRefused);
    EXPECT_EQ(o.Output.con, "CAUTION : This [scsi.rom] ISA ROM Exist\n");
    EXPECT_EQ(o.Output.out, "");
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_EQ(st.ErrorWord(), 1u << 16);
    EXPECT_FALSE(st.AbortFlag);
}

// The segment is written into bytes 15 and 16 of the header after the sum was made with both at
// zero, and the sum is not adjusted for it.
TEST_F(AddTest, IsaSegmentGoesIntoTheTypeSuffixAfterTheSum) {
    REQUIRE_CODEC();
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("old.rom", 0x40A0, ReadRom("r10_scsi_isa.rom"))});
    BiosImage image = Open(b.bytes());
    Bytes rom = ReadRom("r09_vga_isa.rom");
    AddInput in = Prepare(kOptionIsa, 0x40A0, "isa.rom", rom);
    in.Segment = 0xD000;
    DriverState st = StateFor(17, 0x40A0, "40A0:0", "isa.rom");

    ASSERT_EQ(RunAdd(image, st, in).Result, AddResult::kPlaced);
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x40A1);
    // The segment is stored low byte first: 0xD000 gives 0x00 at offset 15 and 0xD0 at offset 16.
    EXPECT_EQ(image.Data[chain[1].Offset + 15], 0x00);
    EXPECT_EQ(image.Data[chain[1].Offset + 16], 0xD0);
    EXPECT_TRUE(HeaderSumHolds(image, chain[1], true));
    // With the segment in place the bytes add up to 0xD0 more than the stored sum covers. A sum
    // made again over the final header would break this rule.
    EXPECT_FALSE(HeaderSumHolds(image, chain[1], false));
    EXPECT_EQ(StoredData(image, chain[1]), rom);
}

// A file that fails the ROM check ends in kAborted with AbortFlag set, where a lack of slots or
// space gives kRefused and leaves the flag alone. The logo in the chain shows that the image stays
// as it was.
TEST_F(AddTest, RomChecksStopTheCommandLine) {
    Bytes isaShort = ReadRom("r10_scsi_isa.rom");
    isaShort.resize(8192);  // byte 2 declares 16 KB
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        Bytes rom;
        // Position of the expected error bit, the option number minus one: option 17 gives 16.
        std::uint32_t bit;
    } cases[] = {
        {"VGA without signature", kOptionVga, 0x4080, Pattern(4096), 0},
        {"PCI without signature", kOptionPci, 0x4086, Bytes(4096, 0), 12},
        {"ISA with a bad sum", kOptionIsa, 0x40A4, ReadRom("r11_isa_badsum.rom"), 16},
        {"ISA shorter than it declares", kOptionIsa, 0x40A4, isaShort, 16},
        {"empty file", kOptionIsa, 0x40A4, Bytes(), 16},
    };
    for (const Case& c : cases) {
        ImageBuilder b = StandardBuilder();
        b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(64))});
        BiosImage image = Open(b.bytes());
        AddInput in = Prepare(c.option, c.type, "bad.rom", c.rom);
        DriverState st = StateFor(c.option, c.type, "x", "bad.rom");
        Outcome o = RunAdd(image, st, in);
        EXPECT_EQ(o.Result, AddResult::kAborted) << c.what;
        EXPECT_EQ(o.Output.con, "CAUTION: bad.rom file is not BIOS ROM\n") << c.what;
        EXPECT_EQ(o.Output.out, "") << c.what;
        EXPECT_TRUE(st.AbortFlag) << c.what;
        EXPECT_EQ(st.ErrorWord(), 1u << c.bit) << c.what;
        EXPECT_TRUE(image.Data == b.bytes()) << c.what;
    }
}

// A type outside the ROM families has one place, so the old logo goes whatever it contains. The
// ACPI member moves down to 0x10000 and the new logo follows it.
TEST_F(AddTest, LogoReplacementMovesTheNewLogoToTheEnd) {
    Bytes acpi = StoredMember("acpi.bin", 0x4003, Pattern(0x100, 2));
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("old.bmp", 0x4000, Pattern(0x200, 1)), acpi});
    BiosImage image = Open(b.bytes());
    Bytes logo = Pattern(0x300, 3);
    AddInput in = Prepare(5, 0x4000, "new.bmp", logo);
    DriverState st = StateFor(5, 0x4000, "4000:0", "new.bmp");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.con, "");
    ImageBuilder want = StandardBuilder();
    want.Chain(0x10000, {acpi, StoredMember("new.bmp", 0x4000, logo)});
    EXPECT_TRUE(image.Data == want.bytes());
}

TEST_F(AddTest, ReplacementAboveADamagedSpaceLimitIsRefused) {
    // The non-compressed block's tail claims 02020202h bytes: the space then
    // ends at 0, below the logo that the add would replace.
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("old.bmp", 0x4000, Pattern(0x200, 1))});
    b.NcpuTail(0x2E000, Pattern(0x800, 2));
    // The 32-byte tail starts at 0x2E000 - 32 and holds its signature in the first 8 bytes; the
    // block size follows at 0x2E000 - 24. This overwrites the 0x800 that NcpuTail wrote.
    b.PutU32(0x2E000 - 24, 0x02020202);
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(5, 0x4000, "new.bmp", Pattern(0x300, 3));
    DriverState st = StateFor(5, 0x4000, "4000:0", "new.bmp");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kRefused);
    EXPECT_NE(o.Output.con.find("have not enough space"), std::string::npos) << o.Output.con;
    EXPECT_TRUE(image.Data == b.bytes());
}

// The option decides which rules apply, not the type word. Option 4 with type 0x4080 gets no
// signature check and no slot search, so plain data replaces the VGA ROM of the same type.
TEST_F(AddTest, OtherInAFamilyRangeFollowsNoFamilyRules) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("vga.rom", 0x4080, ReadRom("r01_vga_pci_a.rom"))});
    BiosImage image = Open(b.bytes());
    Bytes data = Pattern(0x80);  // no option ROM at all
    AddInput in = Prepare(4, 0x4080, "blob.bin", data);
    DriverState st = StateFor(4, 0x4080, "4080:0", "blob.bin");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    ImageBuilder want = StandardBuilder();
    want.Chain(0x10000, {StoredMember("blob.bin", 0x4080, data)});
    EXPECT_TRUE(image.Data == want.bytes());
}

// A ready-made archive skips the packing, but the family rules still need the ROM itself, so they
// work on the expanded member. The archive's own type is replaced by the slot found.
TEST_F(AddTest, ReadyArchiveOfAFamilyIsCheckedThroughItsExpansionAndRetyped) {
    REQUIRE_CODEC();
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("a.rom", 0x4080, ReadRom("r03_vga_pci_b.rom"))});
    BiosImage image = Open(b.bytes());
    Bytes rom = ReadRom("r04_vga_pci_c.rom");
    // The type 0x1234 lies outside the VGA range, so finding 0x4081 in the image later proves that
    // the header was rewritten.
    ASSERT_TRUE(WriteWholeFile("vga.lzh", ByteView(StoredMember("vga.rom", 0x1234, rom, 0, true))));
    AddInput in;
    in.OptionIndex = kOptionVga;
    in.NewType = 0x4080;
    EXPECT_TRUE(ReadWholeFile("vga.lzh", in.Payload));
    // RomFile is left empty here, unlike in Prepare, so the ROM's contents can be had from the
    // payload alone.
    in.ReadyArchive = true;
    in.RomFileName = "vga.lzh";
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.lzh");

    ASSERT_EQ(RunAdd(image, st, in).Result, AddResult::kPlaced);
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4081);
    EXPECT_TRUE(HeaderSumHolds(image, chain[1], false));
    EXPECT_EQ(StoredData(image, chain[1]), rom);
}

TEST_F(AddTest, NoCompressAlignsTheDataWithAPaddedHeader) {
    // A filler member so that the chain ends at 0x1F005.
    ImageBuilder b = StandardBuilder();
    // The 36 is the 35-byte header of a member with an 8-letter name plus the one byte that
    // follows the data, so the chain ends at 0x10000 + 0xF005.
    std::uint32_t end = b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(0xF005 - 36))});
    ASSERT_EQ(end, 0x1F005u);
    BiosImage image = Open(b.bytes());
    Bytes data = Pattern(100, 9);
    AddInput in = Prepare(kOptionNoCompress, 0x4045, "a.bin", data);  // HeaderSize 30
    DriverState st = StateFor(54, 0x4045, "4045:0", "a.bin");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.out, "Combine a.bin file to image.bin...\n");
    EXPECT_EQ(o.Output.con, "");

    Bytes archive = StoredMember("a.bin", 0x4045, data, 0, true);
    Bytes header(archive.begin(), archive.begin() + 32);
    // A 32-byte header at 0x1F005 would put the data at 0x1F025. Eleven filler bytes bring it to
    // the next multiple of 16, 0x1F030.
    header.insert(header.end(), 11, 0xFF);
    header[27] = 0;       // the first byte of the old data CRC, now inside the name
    header[21] = 5 + 11;  // NameLength
    header[0] = 30 + 11;  // HeaderSize
    // The packed size grows by the same 11, to 111: the 100 data bytes, the end byte and 10 bytes
    // of filler.
    PutU32(header.data() + 7, 100 + 11);
    // The sum covers the 41 bytes after the first two, so it has to be made after the name length,
    // the packed size and the zero byte have been set.
    header[1] = HeaderSum(header.data() + 2, 41);
    Bytes expected = b.bytes();
    std::memcpy(expected.data() + 0x1F005, header.data(), 43);
    std::memcpy(expected.data() + 0x1F030, data.data(), data.size());
    expected[0x1F030 + 100] = 0x00;  // the archive's end byte; the 10 bytes after it stay 0xFF
    EXPECT_TRUE(image.Data == expected);
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Offset + chain[1].Header.TotalSize(), 0x1F030u);
    // The distance to the next member is header, packed size and one more byte, 155 in total, so a
    // further member would start at 0x1F0A0.
    EXPECT_EQ(chain[1].Extent, 43u + 111u + 1u);
}

// An offset that is already a multiple of 16 needs a padding of 0, not 16: the member must go in
// exactly as StoredMember made it.
TEST_F(AddTest, NoCompressAlreadyAlignedKeepsItsHeader) {
    ImageBuilder b = StandardBuilder();
    // The chain ends at 0x1F030, so the data of a 32-byte header starts at 0x1F050.
    std::uint32_t end = b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(0xF00C))});
    ASSERT_EQ((end + 32) & 15, 0u);
    BiosImage image = Open(b.bytes());
    Bytes data = Pattern(50, 4);
    AddInput in = Prepare(kOptionNoCompress, 0x4045, "a.bin", data);
    DriverState st = StateFor(54, 0x4045, "4045:0", "a.bin");

    ASSERT_EQ(RunAdd(image, st, in).Result, AddResult::kPlaced);
    Bytes expected = b.bytes();
    Bytes member = StoredMember("a.bin", 0x4045, data);
    std::memcpy(expected.data() + end, member.data(), member.size());
    EXPECT_TRUE(image.Data == expected);
}

// The block ends where its 32-byte tail begins, at 0x2DFE0, and is not part of the member chain.
// Its start depends on its size, so an older block of another length has to be cleared as well.
TEST_F(AddTest, NcCpuCodeGoesBelowItsTailAtAreaEnd) {
    struct Case {
        const char* what;
        std::uint32_t oldSize;  // 0: no block before
    } cases[] = {{"no block before", 0}, {"longer block before", 0x3000}, {"shorter block before", 0x800}};
    for (const Case& c : cases) {
        ImageBuilder b = StandardBuilder();
        b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
        if (c.oldSize) b.NcpuTail(0x2E000, Bytes(c.oldSize, 0x11));
        BiosImage image = Open(b.bytes());
        Bytes block = Pattern(0x2000, 5);
        // The code block is not handed over as an argument; it reaches the add through this file,
        // which therefore has to be written first.
        ASSERT_TRUE(WriteWholeFile("NCPUCODE.BIN", ByteView(block)));
        AddInput in = NcCpuCodeInput();
        DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");

        Outcome o = RunAdd(image, st, in);
        ASSERT_EQ(o.Result, AddResult::kPlaced) << c.what;
        EXPECT_EQ(o.Output.con, "") << c.what;
        ImageBuilder want = StandardBuilder();
        want.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
        want.NcpuTail(0x2E000, block);
        EXPECT_TRUE(image.Data == want.bytes()) << c.what;  // a longer old block's rest is 0xFF again
        EXPECT_TRUE(ByteView(image.Data).matches(0x2DFE0, "*ALIN16*", 8));
        EXPECT_EQ(ByteView(image.Data).u32or(0x2DFE8, 0), 0x2000u);
        ASSERT_TRUE(st.PendingFreeAddress.has_value());
        // The new block starts at 0x2DFE0 - 0x2000 = 0x2BFE0, whatever the size of the block
        // before it.
        EXPECT_EQ(*st.PendingFreeAddress, 0x2BFE0u) << c.what;
    }
}

// The chain may grow up to 0x2E000, or up to the start of a CPU code block: with 0x800 bytes and
// the 32-byte tail that is 0x2D7E0. The same overrun must be reported for both limits.
TEST_F(AddTest, OverrunIsReportedAndNoByteChanges) {
    struct Case {
        const char* what;
        std::uint32_t ncpu;  // size of an existing non-compressed CPU code block
    } cases[] = {{"limit at AreaEnd", 0}, {"limit below the CPU code block", 0x800}};
    for (const Case& c : cases) {
        std::uint32_t limit = 0x2E000 - (c.ncpu ? c.ncpu + 32 : 0);
        // New member: 34-byte header and 0x1000 bytes, ending 0x120 above the limit.
        std::uint32_t chainEnd = limit + 0x120 - 34 - 0x1000;
        ImageBuilder b = StandardBuilder();
        b.Chain(0x10000, {StoredMember("fill.bin", 0x4000, Pattern(chainEnd - 0x10000 - 36))});
        if (c.ncpu) b.NcpuTail(0x2E000, Bytes(c.ncpu, 0x22));
        BiosImage image = Open(b.bytes());
        AddInput in = Prepare(27, 0x4011, "big.bin", Pattern(0x1000));
        DriverState st = StateFor(27, 0x4011, "4011:0", "big.bin");

        Outcome o = RunAdd(image, st, in);
        EXPECT_EQ(o.Result, AddResult::kRefused) << c.what;
        EXPECT_EQ(o.Output.con, "image.bin have not enough space for adding ROM. (Over 0120h bytes)\n") << c.what;
        EXPECT_EQ(o.Output.out, "\n") << c.what;
        EXPECT_TRUE(image.Data == b.bytes()) << c.what;
        EXPECT_EQ(st.ErrorWord(), 1u << 26) << c.what;
    }
}

// Without the old logo the chain would end at 0x2C024, and the new member of 0x2022 bytes would
// reach 0x2E046, 0x46 too far. Even the freed space is not enough, so the old logo has to be still
// there after the refusal.
TEST_F(AddTest, FailedAddAfterAReplacementKeepsTheOldMember) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("old.bmp", 0x4000, Pattern(0x100)),
                      StoredMember("fill.bin", 0x4003, Pattern(0x1C000))});
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(5, 0x4000, "new.bmp", Pattern(0x2000));
    DriverState st = StateFor(5, 0x4000, "4000:0", "new.bmp");

    Outcome o = RunAdd(image, st, in);
    EXPECT_EQ(o.Result, AddResult::kRefused);
    EXPECT_NE(o.Output.con.find("have not enough space for adding ROM."), std::string::npos);
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_FALSE(image.Changed);
}

// Bytes after the last member that are neither a member nor the end marker
// end the chain there, as the board's own walk takes them: the new member
// goes in their place (a real image has 8 such bytes).
TEST_F(AddTest, StrayBytesAfterTheLastMemberEndTheChain) {
    ImageBuilder b = StandardBuilder();
    std::uint32_t end = b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100))});
    // The new member must start at this very offset and overwrite the zeros, not follow them.
    b.Fill(end, 8, 0x00);
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(8, 0x4001, "cpu.bin", Pattern(0x100));
    DriverState st = StateFor(8, 0x4001, "4001:0", "cpu.bin");

    Outcome o = RunAdd(image, st, in);
    ASSERT_EQ(o.Result, AddResult::kPlaced);
    EXPECT_EQ(o.Output.con, "");
    auto chain = ChainOf(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Offset, end);
    EXPECT_EQ(chain[1].Header.TypeWord, 0x4001);
    EXPECT_EQ(st.ErrorWord(), 0u);
}

TEST_F(AddTest, MemberRunningPastTheAreaEndStopsTheWalk) {
    // The first size simply passes 0x2E000. The second would wrap in 32 bits: 0x10000 + 34 +
    // 0xFFFFFFF0 comes out as 0x10012, which looks like a valid offset inside the area.
    for (std::uint32_t packed : {0x20000u, 0xFFFFFFF0u}) {
        ImageBuilder b = StandardBuilder();
        b.Chain(0x10000, {StoredMember("cpu.bin", 0x4001, Pattern(0x100))});
        b.PutU32(0x10000 + 7, packed);  // its size now reaches past AreaEnd
        BiosImage image = Open(b.bytes());
        AddInput in = Prepare(8, 0x4001, "cpu.bin", Pattern(0x100));
        DriverState st = StateFor(8, 0x4001, "4001:0", "cpu.bin");

        Outcome o = RunAdd(image, st, in);
        EXPECT_EQ(o.Result, AddResult::kRefused) << packed;
        // rfind with position 0 tests for a prefix; the overrun figure after it is left open
        // because it depends on the damaged size.
        EXPECT_EQ(o.Output.con.rfind("image.bin have not enough space for adding ROM.", 0), 0u) << o.Output.con;
        EXPECT_TRUE(image.Data == b.bytes()) << packed;
        EXPECT_FALSE(FileExists("CPU_FILE.STV"));
    }
}

// An add writes no scratch file into the current folder: no archive, no
// expansion of a compared member, no copy of the CPU code.
TEST_F(AddTest, LeavesNoFileBehind) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("cpucode.bin", 0x4001, Pattern(0x800, 6)),
                      StoredMember("a.rom", 0x4080, ReadRom("r03_vga_pci_b.rom"))});
    BiosImage image = Open(b.bytes());
    AddInput in = Prepare(1, 0x4080, "vga.rom", ReadRom("r04_vga_pci_c.rom"));
    // Prepare has already read this archive into the payload, so the file can go. The check below
    // then tells whether the add itself wrote one.
    RemoveFile("bios.rom");
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.rom");

    ASSERT_EQ(RunAdd(image, st, in).Result, AddResult::kPlaced);
    for (const char* name : {"bios.rom", "tempbios.rom", "original.tmp", "FILE_BUF.STV", "FILE_BUF.BIN", "CPU_FILE.STV"})
        EXPECT_FALSE(FileExists(name)) << name;
}

}  // namespace
}  // namespace modfuse
