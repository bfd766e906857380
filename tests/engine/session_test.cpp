// The engine's session: the same edits as the console front end, in memory,
// with the messages handed back instead of printed.
#include "engine/session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "image/add_fixture.h"
#include "payload/picture.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/microcode_records.h"
#include "support/run_binary.h"
#include "support/scripted_input.h"

namespace modfuse::testing {
namespace {

TEST(Session, EditsInMemoryAsTheCommandLineDoes) {
    ScratchDir dir;
    const Bytes image = SampleImage();
    const Bytes rom = ReadRom("r03_vga_pci_b.rom");
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(image, "image.bin", message)) << message;

    BeginCapture();
    SessionResult added = session.Add("/vga", ByteView(rom), "roms/vga.rom");
    SessionResult released = session.Release("/oem0");
    SessionResult closed = session.Close();
    CapturedOutput printed = EndCapture();
    EXPECT_TRUE(added.Ok) << added.Text();
    EXPECT_NE(added.Text().find("Adding vga.rom "), std::string::npos) << added.Text();
    EXPECT_FALSE(released.Ok);  // the sample holds no OEM0 member
    EXPECT_EQ(released.Text(), "Can't found [OEM0] ROM...\n");
    EXPECT_TRUE(closed.Ok);
    EXPECT_EQ(printed.out + printed.con + printed.err, "") << "a session prints nothing";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nor writes a file";
    EXPECT_TRUE(session.Changed());

    const std::vector<MemberSummary> vga = session.Candidates("/vga");
    ASSERT_EQ(vga.size(), 2u);
    EXPECT_EQ(vga[1].Header.MemberName, "vga.rom");
    EXPECT_EQ(vga[1].Slot, '2');

    // The console front end makes the same image of the same edit.
    if (FileExists(MODFUSE_BINARY)) {
        TempDir run;
        ASSERT_TRUE(WriteWholeFile(run.file("image.bin"), ByteView(image)));
        ASSERT_TRUE(WriteWholeFile(run.file("vga.rom"), ByteView(rom)));
        RunResult r = RunModfuse({"image.bin", "/vga", "vga.rom"}, {.directory = run.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(FileBytes(run.file("image.bin")) == session.Data());
    }

    // Extract hands the data over; a slot family needs its slot chosen.
    Bytes out;
    SessionResult unchosen = session.Extract("/vga", out);
    EXPECT_FALSE(unchosen.Ok);
    SessionResult extracted = session.Extract("/vga", out, {.Slot = "2"});
    EXPECT_TRUE(extracted.Ok) << extracted.Text();
    EXPECT_EQ(out, rom);
}

TEST(Session, APreviewIsWhatTheAddWouldDrawAndChangesNothing) {
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(SampleImage(), "image.bin", message)) << message;
    RgbPicture picture;
    picture.Width = 24, picture.Height = 10;
    for (int i = 0; i < 240; ++i) picture.Pixels.push_back(Rgb{static_cast<std::uint8_t>(i), 0, 200});
    const Bytes png = EncodePng(picture);
    Bytes shown;
    SessionResult preview = session.Preview("/logo", ByteView(png), "pic.png", shown, {.Dither = true});
    EXPECT_TRUE(preview.Ok) << preview.Text();
    EXPECT_NE(preview.Text().find("Note: pic.png (24-bit PNG, 240 colours) was dithered to "), std::string::npos)
        << preview.Text();
    EXPECT_FALSE(session.Changed());
    // The add draws exactly the preview.
    ASSERT_TRUE(session.Add("/logo", ByteView(png), "pic.png", {.Dither = true}).Ok);
    Bytes logo;
    ASSERT_TRUE(session.Extract("/logo", logo).Ok);
    PictureRead fromPreview = ReadPicture(ByteView(shown)), fromLogo = ReadPicture(ByteView(logo));
    ASSERT_EQ(fromPreview.Result, PictureRead::kRead);
    ASSERT_EQ(fromLogo.Result, PictureRead::kRead);
    EXPECT_EQ(fromPreview.Picture.Width, 24);
    EXPECT_EQ(fromPreview.Picture.Pixels.size(), fromLogo.Picture.Pixels.size());
    // The preview compressed nothing: the add after it gives the bytes of an
    // add alone.
    Session alone;
    ASSERT_TRUE(alone.Open(SampleImage(), "image.bin", message));
    ASSERT_TRUE(alone.Add("/logo", ByteView(png), "pic.png", {.Dither = true}).Ok);
    session.Close();
    alone.Close();
    EXPECT_TRUE(session.Data() == alone.Data());
    // A kind that takes no picture has none to show.
    Bytes none;
    EXPECT_FALSE(session.Preview("/vga", ByteView(png), "pic.png", none).Ok);
    EXPECT_TRUE(none.empty());
}

// Every session is a run of its own: it starts from the codec state of a new
// process, whatever other sessions compressed before or meanwhile, and its
// own passes share that state as the passes of one command line do. The EPA
// picture below packs 2 bytes differently after any ROM was packed in the
// same window, so leftovers would show.
TEST(Session, EverySessionStartsFreshAsACommandLineRunDoes) {
    if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "needs the modfuse binary";
    const Bytes image = SampleImage();
    const Bytes rom = ReadRom("r08_scsi_pci.rom");
    Bytes epa;
    ASSERT_TRUE(ReadWholeFile(DataPath("lh5/v04_4002_epa_logo_small.bin"), epa));
    SessionChoices asEpa;
    asEpa.TypeText = "4002:0";

    // The same edits as fresh command-line runs.
    auto cli = [&](const std::vector<std::string>& args) {
        TempDir run;
        EXPECT_TRUE(WriteWholeFile(run.file("image.bin"), ByteView(image)));
        EXPECT_TRUE(WriteWholeFile(run.file("scsi.rom"), ByteView(rom)));
        EXPECT_TRUE(WriteWholeFile(run.file("b.epa"), ByteView(epa)));
        std::vector<std::string> all = {"image.bin"};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = RunModfuse(all, {.directory = run.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return FileBytes(run.file("image.bin"));
    };
    const Bytes romRun = cli({"/pci", "scsi.rom"});
    const Bytes epaRun = cli({"/other", "4002:0", "b.epa"});
    const Bytes bothRun = cli({"/pci", "scsi.rom", "/other", "4002:0", "b.epa"});

    std::string message;
    Session first, second, both;
    ASSERT_TRUE(first.Open(image, "image.bin", message));
    ASSERT_TRUE(second.Open(image, "image.bin", message));
    ASSERT_TRUE(first.Add("/pci", ByteView(rom), "scsi.rom").Ok);
    ASSERT_TRUE(second.Add("/other", ByteView(epa), "b.epa", asEpa).Ok);
    first.Close();
    second.Close();
    EXPECT_TRUE(first.Data() == romRun);
    EXPECT_TRUE(second.Data() == epaRun) << "the second session saw the first one's window";

    // One session with both passes is one run with both.
    ASSERT_TRUE(both.Open(image, "image.bin", message));
    ASSERT_TRUE(both.Add("/pci", ByteView(rom), "scsi.rom").Ok);
    ASSERT_TRUE(both.Add("/other", ByteView(epa), "b.epa", asEpa).Ok);
    both.Close();
    EXPECT_TRUE(both.Data() == bothRun);

    // And a session opened again starts over.
    ASSERT_TRUE(both.Open(image, "image.bin", message));
    ASSERT_TRUE(both.Add("/other", ByteView(epa), "b.epa", asEpa).Ok);
    both.Close();
    EXPECT_TRUE(both.Data() == epaRun);
}

// A dry run tells what --dry-run tells, and leaves the session as it was:
// the add that follows makes the bytes of a fresh command-line run.
TEST(Session, ADryRunIsTheCommandLineAccountAndChangesNothing) {
    const Bytes image = SampleImage();
    const Bytes rom = ReadRom("r03_vga_pci_b.rom");
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(image, "image.bin", message)) << message;
    const SessionDryRun dry = session.DryRunAdd("/vga", ByteView(rom), "vga.rom");
    EXPECT_TRUE(dry.Result.Ok) << dry.Result.Text();
    EXPECT_TRUE(dry.Fits);
    EXPECT_FALSE(dry.FitsWithSqueeze.has_value()) << "the squeeze is only tried when the add does not fit";
    ASSERT_EQ(dry.Account.Changes.size(), 1u);
    const DryRunChange& added = dry.Account.Changes[0];
    EXPECT_EQ(added.Action, DryRunChange::kAdd);
    EXPECT_EQ(added.Member.Header.MemberName, "vga.rom");
    EXPECT_EQ(added.Member.Slot, '2');
    EXPECT_GT(dry.Account.FreeBefore, dry.Account.FreeAfter);
    EXPECT_FALSE(session.Changed());
    EXPECT_TRUE(session.Data() == image);

    ASSERT_TRUE(session.Add("/vga", ByteView(rom), "vga.rom").Ok);
    session.Close();
    if (!FileExists(MODFUSE_BINARY)) return;
    TempDir run;
    ASSERT_TRUE(WriteWholeFile(run.file("image.bin"), ByteView(image)));
    ASSERT_TRUE(WriteWholeFile(run.file("vga.rom"), ByteView(rom)));
    RunResult account = RunModfuse({"--dry-run", "image.bin", "/vga", "vga.rom"}, {.directory = run.path()});
    ASSERT_EQ(account.exitCode, 0) << account.err;
    EXPECT_NE(account.out.find("  would add " + added.Described + "\n"), std::string::npos) << account.out;
    EXPECT_NE(account.out.find("  free space: " + std::to_string(dry.Account.FreeBefore) + " bytes before, " +
                               std::to_string(dry.Account.FreeAfter) + " bytes after\n"),
              std::string::npos)
        << account.out;
    RunResult real = RunModfuse({"image.bin", "/vga", "vga.rom"}, {.directory = run.path()});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_TRUE(FileBytes(run.file("image.bin")) == session.Data()) << "the dry run moved the session's codec state";
}

// An add that does not fit: refused in the dry run, which tells whether the
// squeeze would make it fit.
TEST(Session, ADryRunThatDoesNotFitTellsWhatTheSqueezeWouldDo) {
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(SampleImage(), "image.bin", message));
    const SessionDryRun dry = session.DryRunAdd("/oem0", ByteView(Pattern(0x30000, 4)), "big.bin");
    EXPECT_FALSE(dry.Result.Ok);
    EXPECT_FALSE(dry.Fits);
    EXPECT_TRUE(dry.Account.Changes.empty());
    EXPECT_EQ(dry.Account.FreeBefore, dry.Account.FreeAfter);
    ASSERT_TRUE(dry.FitsWithSqueeze.has_value());
    EXPECT_FALSE(*dry.FitsWithSqueeze);
    EXPECT_NE(dry.Result.Text().find("not enough space"), std::string::npos) << dry.Result.Text();
    EXPECT_FALSE(session.Changed());
}

// A session whose passes change nothing leaves every byte, the checksums too.
TEST(Session, AnEditThatChangesNothingLeavesEveryByte) {
    Bytes image = SampleImage();
    image[image.size() - 0x1FAC] ^= 0x5A;  // a checksum word the closing updates would rewrite
    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(image, "image.bin", message));
    SessionResult refused = session.Add("/oem0", ByteView(Pattern(0x30000, 4)), "big.bin");
    EXPECT_FALSE(refused.Ok);
    EXPECT_FALSE(session.Release("/oem3").Ok);
    SessionResult closed = session.Close();
    EXPECT_FALSE(session.Changed());
    EXPECT_TRUE(session.Data() == image);
    ASSERT_FALSE(closed.Messages.empty());
    EXPECT_EQ(closed.Messages.back().On, Channel::kNote);
    EXPECT_EQ(closed.Text(), "image.bin was left as it was\n");
}

TEST(Session, RefusalsAreWordedAsTheConsoleWordsThem) {
    Session session;
    std::string message;
    EXPECT_FALSE(session.Open(Bytes(1000, 0xFF), "small.bin", message));
    EXPECT_EQ(message, "small.bin is not a System BIOS image: it is shorter than 128 KB");
    ASSERT_TRUE(session.Open(SampleImage(), "image.bin", message));
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    SessionResult r = session.Add("/logo", ByteView(png), "logo.png");
    EXPECT_FALSE(r.Ok);
    // A PNG cut short in its header (pictures of every kind are taken now).
    EXPECT_NE(r.Text().find("CAUTION: logo.png is a PNG picture that cannot be read"), std::string::npos) << r.Text();
    EXPECT_FALSE(session.Add("/nothing", ByteView(png), "x").Ok);
    EXPECT_FALSE(session.Changed());
}

}  // namespace
}  // namespace modfuse::testing

namespace modfuse::testing {
namespace {

// A microcode edit of the page is the command line's: a larger update into
// the non-compressed block, whose new place the free-address record names
// once the session closes, gives the bytes that --microcode-add writes.
TEST(Session, MicrocodeEditsAsTheCommandLineDoesThem) {
    if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
    const Bytes first = FileBytes(DataPath("microcode/cpu00681_plat10_ver00000011_1999-09-21.bin"));
    const Bytes big = Update(0x0F29, 0x2C, 2, true, 4096, 4096);
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w12 = 0xE000;
    b.Layout(0x3F000, w);
    b.SystemBios(0, 0x8000);
    b.Chain(0x10000, {StoredMember("CPUCODE.BIN", 0x4001, first)});
    b.NcpuTail(0x3E000, first);
    b.Bs1(0x3B000, 0x3E000 - 32 - 2048 - 0x40000u);

    Session session;
    std::string message;
    ASSERT_TRUE(session.Open(b.bytes(), "image.bin", message)) << message;
    // Its dry run says what the add says, and leaves every byte.
    const SessionDryRun dry = session.DryRunMicrocodeAdd(ByteView(big), "big.bin");
    EXPECT_TRUE(dry.Fits) << dry.Result.Text();
    EXPECT_NE(dry.Result.Text().find("added    signature 00000F29h"), std::string::npos) << dry.Result.Text();
    EXPECT_FALSE(session.Changed());
    SessionResult added = session.AddMicrocode(ByteView(big), "big.bin");
    EXPECT_TRUE(added.Ok) << added.Text();
    EXPECT_EQ(added.Text(), dry.Result.Text());
    EXPECT_NE(added.Text().find("added    signature 00000F29h"), std::string::npos) << added.Text();
    SessionResult removed = session.RemoveMicrocode("0x0000068z");
    EXPECT_FALSE(removed.Ok);
    EXPECT_NE(removed.Text().find("is no signature"), std::string::npos) << removed.Text();
    EXPECT_TRUE(session.Close().Ok);
    EXPECT_NE(session.MicrocodeTable().find("non-compressed block 00800h  00000F29h"), std::string::npos)
        << session.MicrocodeTable();
    // The record that both places hold is one file.
    ASSERT_EQ(session.MicrocodeFiles().size(), 2u);

    TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.file("image.bin"), ByteView(b.bytes())));
    ASSERT_TRUE(WriteWholeFile(dir.file("big.bin"), ByteView(big)));
    RunResult r = RunModfuse({"image.bin", "--microcode-add", "big.bin"}, {.directory = dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileBytes(dir.file("image.bin")) == session.Data());
}

}  // namespace
}  // namespace modfuse::testing
