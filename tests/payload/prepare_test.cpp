/*
 * Checks how a payload file becomes bytes and lands in an image, from the printed messages down to
 * the exact image contents. The first group runs whole add passes over an image whose chain
 * already holds one member: a test prepares a DriverState, runs the pass with output captured,
 * then compares the text, flags, files and image with what it built separately. The second group
 * calls the single steps and looks at the Payload or bytes they return. Tests work in a scratch
 * directory, so listing it shows what a step wrote. Where the layout code or archive writer is
 * absent, the tests that need it are skipped.
 */
#include "payload/prepare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "image/add.h"
#include "image/add_fixture.h"
#include "payload/payload_fixtures.h"
#include "payload/payload_rules.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

// Only the exit status of the shell lookup counts. Without lhasa a test still runs and drops just
// this second opinion on the archive.
bool LhasaAvailable() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

// `lhasa t` checks every member's CRC.
bool LhasaAccepts(const std::string& archive) {
    // The name goes into the shell line unquoted, so it must hold no spaces or shell characters;
    // the tests here pass "member.lzh" in the current directory.
    return std::system(("lhasa t " + archive + " >/dev/null 2>&1").c_str()) == 0;
}

// A function that returns a value can't use ASSERT, so a failed read is recorded and the caller
// still runs on with whatever `b` holds.
Bytes DataFile(const std::string& name) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(DataPath(name), b)) << name;
    return b;
}

// Keeps two views of the same image: `b_` stays as the untouched reference, while `image_` is
// opened from its bytes and handed to the pass. Comparing the two afterwards shows that a refused
// payload changed nothing.
class AddPassTest : public AddPassDirTest {
protected:
    void SetUp() override {
        AddPassDirTest::SetUp();
        if (!LayoutAvailable()) GTEST_SKIP() << "image layout not in this build";
        b_.Chain(0x10000, {StoredMember("acpi.bin", 0x4003, Pattern(0x100, 2))});
        // 0x10000 + 33 + 0x100 + 3 = 0x10124, the offset at which the next member must begin. The
        // sum depends on the member stored above, so a change to its data or its name has to be
        // carried over here.
        chainEnd_ = 0x10000 + 33 + 0x100 + 3;
        image_ = Open(b_.bytes());
    }
    std::uint32_t chainEnd_ = 0;
};

TEST_F(AddPassTest, UnreadableRomFileStopsTheCommandLine) {
    // The error bit is the option number less one, so option 5 sets bit 4. A file that was named
    // but can't be opened also sets AbortFlag, unlike a kind for which no file was named at all.
    DriverState st = StateFor(5, 0x4000, "4000:0", "missing.bmp");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "Can't open missing.bmp file\n\n");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(st.AbortFlag);
    EXPECT_EQ(st.ErrorWord(), 1u << 4);
    EXPECT_FALSE(st.WorkedWithPayload);
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, BootBlockVgaRomNeverGoesIntoTheChain) {
    // Even an archive file goes to the boot-block placement, which wants a bare ROM.
    ASSERT_TRUE(WriteWholeFile("vga.lzh", ByteView(DataFile("archives/epa_logo_small.lzh"))));
    // ReadyArchivesAreSplicedAsTheyAre gets this same archive into the chain under option 9, so
    // the refusal here comes from the option and type, not from the file.
    DriverState st = StateFor(37, 0xFFFF, "7000:0", "vga.lzh");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "The ROM Not VGA BIOS\n\n");
    EXPECT_TRUE(st.AbortFlag);
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, ReadyArchivesAreSplicedAsTheyAre) {
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        Bytes archive;
        std::size_t length;  // bytes that go into the image
    } cases[] = {
        // A compressed member goes in with the archive's end byte.
        {"compressed", 9, 0x4002, DataFile("archives/epa_logo_small.lzh"), 343},
        // A stored member goes in without it.
        {"stored", 5, 0x4000, StoredMember("logo.bmp", 0x4000, Pattern(0x80), 0, true), 35 + 0x80},
    };
    for (const Case& c : cases) {
        // Each case opens its own image; with a shared one the second archive would land behind
        // the first and not at `chainEnd_`.
        BiosImage image = Open(b_.bytes());
        ASSERT_TRUE(WriteWholeFile("logo.lzh", ByteView(c.archive)));
        DriverState st = StateFor(c.option, c.type, "x", "logo.lzh");
        BeginCapture();
        RunAddPass(image, st, true);
        CapturedOutput out = EndCapture();
        EXPECT_EQ(out.out, "Combine logo.lzh file to image.bin...\n") << c.what;
        EXPECT_EQ(out.con, "") << c.what;
        EXPECT_TRUE(st.WorkedWithPayload);
        Bytes expected = b_.bytes();
        // The expected image is the reference with the archive laid over it, so its size stays the
        // same and each byte outside the spliced range must be unchanged. `length` may not exceed
        // the archive's size. For the stored case it is 35 + 0x80 = 163 bytes, which leaves the
        // end byte out.
        std::memcpy(expected.data() + chainEnd_, c.archive.data(), c.length);
        EXPECT_TRUE(image.Data == expected) << c.what;
    }
}

// The executable's header is dropped and the rest is written to NCPUCODE.BIN, which stays in the
// folder and is the name shown in the message, in place of the RomFile's.
TEST_F(AddPassTest, NcCpuCodeTakesTheLoadImageOfAnExecutable) {
    Bytes microcode = Pattern(0x2000, 11);
    ASSERT_TRUE(WriteWholeFile("cpu.exe", ByteView(DosExecutable(microcode))));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.out, "Combine NCPUCODE.BIN file to image.bin...\n");
    EXPECT_EQ(out.con, "");
    Bytes file;
    ASSERT_TRUE(ReadWholeFile("NCPUCODE.BIN", file));
    EXPECT_EQ(file, microcode);
    EXPECT_EQ(FilesHere(), (Names{"cpu.exe", "NCPUCODE.BIN"}));
    ImageBuilder want = b_;
    want.NcpuTail(0x2E000, microcode);
    EXPECT_TRUE(image_.Data == want.bytes());
    // 0x2E000 less the 0x2000 bytes of code is 0x2C000, and 0x20 below that is 0x2BFE0.
    // value_or(0) turns an address that was not set into a plain mismatch.
    EXPECT_EQ(st.PendingFreeAddress.value_or(0), 0x2BFE0u);
}

TEST_F(AddPassTest, NcCpuCodeFromAPlainFileWritesAnEmptyBlock) {
    ASSERT_TRUE(WriteWholeFile("cpu.bin", ByteView(Pattern(0x1000))));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.bin");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.out, "Combine NCPUCODE.BIN file to image.bin...\n");
    EXPECT_EQ(FileLengthOf("NCPUCODE.BIN"), 0u);
    // Checked besides the length, so that a missing file can't pass for an empty one.
    EXPECT_TRUE(FileExists("NCPUCODE.BIN"));
    EXPECT_EQ(FilesHere(), (Names{"cpu.bin", "NCPUCODE.BIN"}));
    ImageBuilder want = b_;
    want.NcpuTail(0x2E000, {});
    EXPECT_TRUE(image_.Data == want.bytes());
}

TEST_F(AddPassTest, NcCpuCodeFromAnEmptyFileHasNoPayload) {
    // A leftover block from an earlier run is planted first. The pass must remove it, or old code
    // could be taken for this run's payload.
    ASSERT_TRUE(WriteWholeFile("NCPUCODE.BIN", ByteView(Pattern(16))));
    ASSERT_TRUE(WriteWholeFile("cpu.exe", ByteView()));
    DriverState st = StateFor(71, 0x4056, "4056:0", "cpu.exe");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "\n");
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(FileExists("NCPUCODE.BIN"));
    EXPECT_FALSE(st.AbortFlag);
    EXPECT_FALSE(st.WorkedWithPayload);
    // Option 71 maps to bit 70, which a shift of 1u can't reach, so the bit set is tested
    // directly. The failure is noted without stopping the run.
    EXPECT_TRUE(st.ErrorBits.test(70));
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(AddPassTest, KindsWithoutAPayloadPrintTheirNotFoundLine) {
    struct Case {
        int option;
        std::uint16_t type;
        const char* con;
    } cases[] = {
        {5, 0x4000, "Not found i:\\eprom\\D4LOGO.BMP file !!!\n"},
        {12, 0x4004, "Not found i:\\eprom\\vsa66.bin file !!!\n"},
        {14, 0x4005, "Not found SMI.BIN file !!!\n"},
        {13, 0x4086, "\n"},
        {27, 0x4011, "\n"},
    };
    for (const Case& c : cases) {
        // A fresh state for each case lets the error word be compared whole: option 27 must give 1
        // << 26 and no other bit. `image_` can be shared by the cases because none of them changes
        // it.
        DriverState st = StateFor(c.option, c.type, "x");
        CapturedOutput out = Run(st, false);
        EXPECT_EQ(out.con, c.con) << c.option;
        EXPECT_EQ(st.ErrorWord(), 1u << (c.option - 1)) << c.option;
        EXPECT_FALSE(st.AbortFlag) << c.option;
        EXPECT_TRUE(image_.Data == b_.bytes()) << c.option;
    }
}

TEST_F(AddPassTest, AnyOtherFileIsCompressedIntoAMember) {
    if (!InMemoryCodecAvailable()) GTEST_SKIP() << "archive writer not in this build";
    Bytes rom = ReadRom("r01_vga_pci_a.rom");
    ASSERT_TRUE(WriteWholeFile("vga.rom", ByteView(rom)));
    DriverState st = StateFor(1, 0x4080, "4080:0", "vga.rom");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "");
    EXPECT_TRUE(st.WorkedWithPayload);
    // Built in memory: the folder holds the RomFile alone.
    EXPECT_EQ(FilesHere(), Names{"vga.rom"});
    // The first entry is the member from SetUp, the second the new one, which must start right at
    // `chainEnd_`. The member is then lifted out as an archive of its own and expanded, so the
    // test does not depend on the exact compressed bytes.
    auto chain = ChainOf(image_);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].Offset, chainEnd_);
    const MemberHeader& h = chain[1].Header;
    EXPECT_EQ(h.TypeWord, 0x4080);
    EXPECT_EQ(h.MemberName, "vga.rom");
    const Bytes archive = ArchiveOfMember(ByteView(image_.Data), chain[1].Offset, h);
    Bytes expanded;
    ASSERT_TRUE(ExpandArchive(ByteView(archive), expanded));
    EXPECT_EQ(expanded, rom);
    if (LhasaAvailable()) {
        ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(archive)));
        EXPECT_TRUE(LhasaAccepts("member.lzh"));
    }
}

TEST_F(AddPassTest, NoCompressStoresEvenBitmapsAndArchives) {
    if (!InMemoryCodecAvailable()) GTEST_SKIP() << "archive writer not in this build";
    Bytes bitmap = Pattern(300, 12);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    Bytes archive = DataFile("archives/epa_logo_small.lzh");
    // Both contents are written under the same name, so the name can't decide the outcome. The
    // archive must be wrapped as plain data in a new member, not spliced in as it would be for
    // other options.
    for (const Bytes& file : {bitmap, archive}) {
        BiosImage image = Open(b_.bytes());
        ASSERT_TRUE(WriteWholeFile("a.bmp", ByteView(file)));
        DriverState st = StateFor(54, 0x4045, "4045:0", "a.bmp");
        BeginCapture();
        RunAddPass(image, st, true);
        CapturedOutput out = EndCapture();
        EXPECT_EQ(out.con, "");
        const std::string combine = "Combine a.bmp file to image.bin...\n";
        ASSERT_GE(out.out.size(), combine.size());
        // Only the end of the output is compared, since other lines may come before the combine
        // message.
        EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);
        auto chain = ChainOf(image);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_TRUE(chain[1].Header.IsStored());
        EXPECT_EQ(chain[1].Header.TypeWord, 0x4045);
        // The file's data, not the member's header, must start on a 16-byte boundary: a start at
        // 0x10150 would pass, one at 0x10147 would not.
        EXPECT_EQ((chain[1].Offset + chain[1].Header.TotalSize()) & 15, 0u);
        EXPECT_EQ(ByteView(image.Data).copy(chain[1].Offset + chain[1].Header.TotalSize(), file.size()), file);
        EXPECT_EQ(chain[1].Header.OriginalSize, file.size());
        EXPECT_EQ(FilesHere(), Names{"a.bmp"});
        if (LhasaAvailable()) {
            ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(ArchiveOfMember(ByteView(image.Data), chain[1].Offset,
                                                                               chain[1].Header))));
            EXPECT_TRUE(LhasaAccepts("member.lzh"));
            // Removed because the next round expects a.bmp to be the only file here.
            RemoveFile("member.lzh");
        }
    }
}

// The pieces that the payload rules are made of, on their own.
class PreparedPayloadTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (!InMemoryCodecAvailable()) GTEST_SKIP() << "archive writer not in this build";
    }
    BiosImage image_;
    DriverState state_ = StateFor(28, 0x4012, "4012:7");
    // Built from the two members above, and members are initialised in the order they are
    // declared, so it must stay after them.
    PassInput in_{image_, state_};
};

TEST_F(PreparedPayloadTest, ArchivePayloadIsOneWholeMember) {
    struct Case {
        const char* what;
        Bytes data;
        int packMode;
        bool stored;
    } cases[] = {
        {"compressed", Pattern(0x3000, 31), kPackCompress, false},
        {"stored", Pattern(0x800, 32), kPackStore, true},
        {"stored load image", Pattern(0x800, 33), kPackStoreLoadImage, true},
        {"empty", {}, kPackCompress, false},
    };
    for (const Case& c : cases) {
        BeginCapture();
        Payload p = ArchivePayload(in_, ByteView(c.data), c.packMode, "member.bin");
        EndCapture();
        EXPECT_EQ(p.Outcome, PayloadOutcome::kReady) << c.what;
        EXPECT_FALSE(p.ReadyArchive) << c.what;
        EXPECT_EQ(p.Target, PayloadTarget::kChain) << c.what;
        MemberHeader h;
        Bytes expanded;
        ASSERT_TRUE(ExpandArchive(ByteView(p.Data), expanded, &h)) << c.what;
        EXPECT_EQ(expanded, c.data) << c.what;
        EXPECT_EQ(h.MemberName, "member.bin") << c.what;
        EXPECT_EQ(h.TypeWord, 0x4012) << c.what;
        EXPECT_EQ(h.TypeSuffix, 7) << c.what;
        // Only the store modes fix how the member is packed. For the others the test asks just
        // that the data expands back to itself, which leaves the packing of empty data open.
        if (c.stored) {
            EXPECT_TRUE(h.IsStored()) << c.what;
        }
        // Header, data and the end byte, nothing more.
        ASSERT_EQ(p.Data.size(), h.TotalSize() + h.PackedSize + 1) << c.what;
        EXPECT_EQ(p.Data.back(), 0x00) << c.what;
        EXPECT_EQ(FilesHere(), Names{}) << c.what;
        if (LhasaAvailable()) {
            ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(p.Data)));
            EXPECT_TRUE(LhasaAccepts("member.lzh")) << c.what;
            RemoveFile("member.lzh");
        }
    }
}

TEST_F(PreparedPayloadTest, ArchiveFilePayloadRecordsTheBaseName) {
    std::filesystem::create_directory("roms");
    const Bytes file = Pattern(0x400, 34);
    ASSERT_TRUE(WriteWholeFile("roms/vga.rom", ByteView(file)));
    struct Case {
        const char* memberName;
        const char* recorded;
    } cases[] = {{"", "vga.rom"}, {"CPUCODE.BIN", "CPUCODE.BIN"}};
    // With an empty member name the file's own name is recorded without its directory; a name that
    // is given wins over it.
    for (const Case& c : cases) {
        BeginCapture();
        Payload p = ArchiveFilePayload(in_, "roms/vga.rom", kPackCompress, c.memberName);
        EndCapture();
        ASSERT_EQ(p.Outcome, PayloadOutcome::kReady) << c.recorded;
        MemberHeader h;
        Bytes expanded;
        ASSERT_TRUE(ExpandArchive(ByteView(p.Data), expanded, &h)) << c.recorded;
        EXPECT_EQ(h.MemberName, c.recorded);
        EXPECT_EQ(expanded, file) << c.recorded;
    }
    EXPECT_EQ(FilesHere(), Names{"roms"});

    BeginCapture();
    // This step reports a missing file on the error stream and returns kNone with no data, whereas
    // the whole pass prints its own wording to the console.
    Payload missing = ArchiveFilePayload(in_, "roms/none.rom", kPackCompress);
    CapturedOutput out = EndCapture();
    EXPECT_EQ(missing.Outcome, PayloadOutcome::kNone);
    EXPECT_TRUE(missing.Data.empty());
    EXPECT_EQ(out.err, "Can't open roms/none.rom\n");
    EXPECT_EQ(out.out, "");
}

TEST_F(PreparedPayloadTest, LoadImageIsWhatFollowsTheHeaderParagraphs) {
    const Bytes body = Pattern(0x90, 35);
    struct Case {
        const char* what;
        Bytes executable;
        Bytes loadImage;
    } cases[] = {
        {"two paragraphs", DosExecutable(body), body},
        {"nothing but the header", DosExecutable({}), {}},
        {"no header word", Bytes{'M', 'Z', 0, 0}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadImageOf(ByteView(c.executable)), c.loadImage) << c.what;

    // The header length is read from the word at offset 8.
    Bytes exe = DosExecutable(body);
    // The file is 32 header bytes and 0x90 bytes of body, 176 in all. A count of 3 skips 48 bytes
    // and so the first 16 of the body; 0 skips nothing and gives the whole file; 0x100 would skip
    // 4096, past the end, and gives an empty result.
    PutU16(exe.data() + 8, 3);
    EXPECT_EQ(LoadImageOf(ByteView(exe)), Bytes(body.begin() + 16, body.end()));
    PutU16(exe.data() + 8, 0);
    EXPECT_EQ(LoadImageOf(ByteView(exe)), exe);
    PutU16(exe.data() + 8, 0x100);  // reaches past the end
    EXPECT_EQ(LoadImageOf(ByteView(exe)), Bytes{});
}

TEST_F(PreparedPayloadTest, JpegPictureGetsSixteenZeroBytesInFront) {
    // The zeros are added whatever the content: empty input gives 16 bytes and the three-byte one
    // 19.
    for (const Bytes& picture : {Bytes{}, Bytes{0xFF, 0xD8, 0xFF}, Pattern(0x500, 36)}) {
        Bytes want(16, 0);
        want.insert(want.end(), picture.begin(), picture.end());
        EXPECT_EQ(PrefixJpegImage(ByteView(picture)), want) << picture.size();
    }
}

}  // namespace
}  // namespace modfuse
