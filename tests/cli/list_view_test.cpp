// --list: one whole line per member with what it is, on the sample image and
// on an image of real modules, with and without a database of PCI names.
#include "cli/list_view.h"

#include <gtest/gtest.h>

#include "engine/pci_names.h"
#include "engine/session.h"
#include "image/add_fixture.h"
#include "support/file_bytes.h"
#include "support/real_modules.h"

namespace modfuse::testing {
namespace {

// Restores the PCI name lookup when a test ends, even if a failed ASSERT returns early.
// UsePciIdsText replaces state shared by the whole process, so without this guard the text or the
// nullopt of one test would carry over into later ones.
struct DatabaseGuard {
    ~DatabaseGuard() { SearchPciIds(); }
};

std::string Fixture() {
    const Bytes b = FileBytes(DataPath("pci/pci.ids"));
    return std::string(b.begin(), b.end());
}

// ExpandAll asks for the members' contents to be unpacked, which the Expanded and CrcOk check on
// the real modules relies on.
ImageSummary SummaryOf(const Bytes& data) {
    BiosImage image = MakeImage(data);
    SummaryOptions options;
    options.ExpandAll = true;
    return SummarizeImage(image, options);
}

// The sample image with two real ROMs added.
Bytes SampleWithRoms() {
    // Session.Add runs between BeginCapture and EndCapture so that its messages stay out of the
    // test output. The EXPECTs don't stop the function: after a failed add it still returns the
    // data, and the tests then fail on the missing line.
    Session session;
    std::string message;
    EXPECT_TRUE(session.Open(SampleImage(), "image.bin", message)) << message;
    BeginCapture();
    EXPECT_TRUE(session.Add("/vga", ByteView(ReadRom("r01_vga_pci_a.rom")), "vga.rom").Ok);
    EXPECT_TRUE(session.Add("/pci", ByteView(ReadRom("r07_ide_pci.rom")), "a-rather-long-member-name.rom").Ok);
    EndCapture();
    return session.Data();
}

// Returns the first line that contains the part, or nullptr if none does. The pointer refers into
// the caller's vector, so that vector must outlive it and stay unmodified; the narrow-terminal
// test also turns it back into an index.
const std::string* LineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return &l;
    return nullptr;
}

TEST(ListView, OneLinePerMemberThenTheBlocksAndTheFreeSpace) {
    DatabaseGuard guard;
    UsePciIdsText(Fixture());
    const ImageSummary s = SummaryOf(SampleWithRoms());
    const std::vector<std::string> lines = ListLines(s);
    // The heading, the System BIOS module and every member, then the NCPU block and the free space.
    ASSERT_EQ(lines.size(), 1 + 1 + s.Members.size() + (s.NcpuSize ? 1 : 0) + 1);
    // rfind with position 0 tries a match at the start alone, so comparing with 0 is a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("No.  Offset-End   Type    Method", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < s.Members.size(); ++i) {
        const MemberSummary& m = s.Members[i];
        char start[32];
        // Builds the fixed columns as the view should print them. The end is exclusive: an Offset
        // of 10000h with a ListedExtent of 123h gives "10000-10123". The %.5s takes at most five
        // characters of the method.
        std::snprintf(start, sizeof start, "%3d  %05X-%05X  %04X:0  %.5s", m.Index, m.Offset,
                      m.Offset + m.ListedExtent, m.Header.TypeWord, m.Header.MethodId);
        EXPECT_EQ(lines[i + 2].rfind(start, 0), 0u) << lines[i + 2];
        EXPECT_NE(lines[i + 2].find(m.Header.MemberName), std::string::npos) << lines[i + 2];
    }
    const std::string* vga = LineWith(lines, "vga.rom");
    ASSERT_TRUE(vga);
    EXPECT_NE(vga->find("  ok   VGA ROM[2]"), std::string::npos) << *vga;
    EXPECT_NE(vga->find("1234:1111 Example Graphics Co. / Canvas Display Adapter, 39936 bytes, checksum ok"),
              std::string::npos)
        << *vga;
    const std::string* ide = LineWith(lines, "a-rather-long-member-name.rom");
    ASSERT_TRUE(ide);
    EXPECT_NE(ide->find("1095:0648 Lantern Disk Circuits / Wick 648 IDE Bridge, 16384 bytes, checksum ok"),
              std::string::npos)
        << *ide;
    EXPECT_EQ(lines.back().rfind("Free  ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("bytes, the largest hole " + std::to_string(s.LargestHole) + " bytes"),
              std::string::npos)
        << lines.back();

    // Without a database: the IDs alone, and every other character the same.
    UsePciIdsText(std::nullopt);
    const std::vector<std::string> bare = ListLines(s);
    ASSERT_EQ(bare.size(), lines.size());
    EXPECT_NE(LineWith(bare, "vga.rom")->find("  1234:1111, 39936 bytes, checksum ok"), std::string::npos)
        << *LineWith(bare, "vga.rom");
    // Removing the names together with their leading space turns "1234:1111 Example ... Adapter,
    // 39936" into "1234:1111, 39936". The result must equal the bare line exactly, which shows
    // that the database changes nothing else in the row.
    std::string named = *vga;
    named.erase(named.find(" Example Graphics Co. / Canvas Display Adapter"),
                std::string(" Example Graphics Co. / Canvas Display Adapter").size());
    EXPECT_EQ(named, *LineWith(bare, "vga.rom"));
}

TEST(ListView, NamesAreShortenedInTheMiddleOnlyForANarrowTerminal) {
    DatabaseGuard guard;
    UsePciIdsText(Fixture());
    const ImageSummary s = SummaryOf(SampleWithRoms());
    // Width 0 gives the uncut lines that the fitted ones are compared with.
    const std::vector<std::string> whole = ListLines(s, 0);
    const std::string* ide = LineWith(whole, "a-rather-long-member-name.rom");
    ASSERT_TRUE(ide);
    // Ten columns less than this line needs, so it has to lose ten. The 29-character name shrinks
    // to the 19 of "a-rather...name.rom": eight kept at the start, three dots, eight kept at the
    // end.
    const int width = static_cast<int>(ide->size()) - 10;
    const std::vector<std::string> fitted = ListLines(s, width);
    ASSERT_EQ(fitted.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].size() <= static_cast<std::size_t>(width)) {
            EXPECT_EQ(fitted[i], whole[i]) << "a line that fits stays as it is";
            continue;
        }
        EXPECT_LE(fitted[i].size(), static_cast<std::size_t>(width)) << fitted[i];
        EXPECT_NE(fitted[i].find("..."), std::string::npos) << fitted[i];
        // Twenty characters cover the index, the offset range and the first two digits of the type
        // word: 3 + 2 + 11 + 2 + 2.
        EXPECT_EQ(fitted[i].substr(0, 20), whole[i].substr(0, 20)) << "the figures are never cut";
    }
    // The long member name lost its middle, and kept its start and end.
    EXPECT_NE(fitted[static_cast<std::size_t>(ide - whole.data())].find("a-rather...name.rom"), std::string::npos)
        << fitted[static_cast<std::size_t>(ide - whole.data())];
}

TEST(ListView, RealModulesShowTheirIdsProductsAndChecksums) {
    DatabaseGuard guard;
    UsePciIdsText(std::nullopt);
    // With a non-compressed CPU code block of 2 KB and its tail below AreaEnd (7E000h).
    Bytes data = RealModulesImage();
    // The 32-byte tail ends at AreaEnd, so it starts at 7DFE0h, and the 2048 bytes of code before
    // it start at 7D7E0h. That is the range the NCPU line must show.
    const std::uint32_t tail = 0x7E000 - 32;
    const Bytes block = Pattern(2048, 3);
    std::copy(block.begin(), block.end(), data.begin() + (tail - 2048));
    // Bytes 8 and 9 hold the block size, low byte first: 00 08 is 0800h, or 2048. The file name
    // starts at byte 16, and zeros fill the tail up to 32 bytes.
    const Bytes tailBytes = {'*', 'A', 'L', 'I', 'N', '1', '6', '*', 0x00, 0x08, 0, 0, 0, 0, 0, 0,
                             'N', 'C', 'P', 'U', 'C', 'O', 'D', 'E', '.', 'B', 'I', 'N', 0, 0, 0, 0};
    std::copy(tailBytes.begin(), tailBytes.end(), data.begin() + tail);
    const ImageSummary s = SummaryOf(data);
    // The CPU code block lies outside the chain and must not be counted as a member.
    ASSERT_EQ(s.Members.size(), RealRomMembers().size());
    const std::vector<std::string> lines = ListLines(s);
    for (const MemberSummary& m : s.Members) EXPECT_TRUE(m.Expanded && m.CrcOk) << m.Header.MemberName;
    // Each detail starts with the two spaces that separate the columns, so "  2 updates" can't
    // match inside "12 updates".
    const struct {
        const char* member;
        const char* detail;
    } expected[] = {
        {"648_1910.bin", "  1095:0648, 16384 bytes, checksum ok"},
        {"mbios_t.rom", "  10b7:9200, PnP \"MBA UNDI(Bus000 Slot00)\", 57856 bytes, checksum ok"},
        {"gwgmb.096", "  1002:4757, 32768 bytes, checksum ok"},
        {"hpt_121.bin", "  1103:0004, holds 23590 of its 30720 bytes"},
        {"ncr306.16k", "  1000:0003, 16384 bytes, checksum ok"},
        {"CPUCODE.BIN", "  2 updates"},
    };
    for (const auto& e : expected) {
        const std::string* line = LineWith(lines, e.member);
        ASSERT_TRUE(line) << e.member;
        EXPECT_NE(line->find(e.detail), std::string::npos) << *line;
    }
    ASSERT_GE(lines.size(), 2u);
    // The free space must end where the block begins, at 7D7E0h and not at AreaEnd: 7D7E0h -
    // 50D57h is 182921 bytes.
    EXPECT_EQ(lines[lines.size() - 2], "NCPU block  7D7E0-7E000  2048 bytes of CPU code, with its 32-byte tail  NCPUCODE.BIN");
    EXPECT_EQ(lines.back(), "Free  50D57-7D7E0  " + std::to_string(0x7D7E0 - 0x50D57) + " bytes, the largest hole " +
                                std::to_string(s.LargestHole) + " bytes");
}

TEST(ListView, TheCommandLineListsWholeLinesIntoAPipe) {
    if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
    TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.file("image.bin"), ByteView(SampleWithRoms())));
    // The output goes to a pipe, which has no terminal width to fit, so the long name must arrive
    // whole and no "..." may appear.
    RunResult r = RunModfuse({"image.bin", "--list"}, {.directory = dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("No.  Offset-End", 0), 0u) << "no banner before the listing: " << r.out;
    EXPECT_NE(r.out.find("a-rather-long-member-name.rom"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("..."), std::string::npos) << r.out;
    // The two listing forms can't be combined; the run must end with exit code 2.
    RunResult both = RunModfuse({"image.bin", "--list", "--json"}, {.directory = dir.path()});
    EXPECT_EQ(both.exitCode, 2);
}

}  // namespace
}  // namespace modfuse::testing
