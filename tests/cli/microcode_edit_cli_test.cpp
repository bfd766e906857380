// The microcode options through the built binary: the readable table and the
// JSON fields, adds and removes with the run's rules for failures and usage
// errors, the extract into files, the check before flashing, and round trips
// through iucode_tool where it is installed.
#include <gtest/gtest.h>

#include "cli/binary_dir_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/logo_fixtures.h"
#include "support/microcode_records.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

using Json = nlohmann::json;

// A record's file name spells out its signature, platform mask, revision and date, all but the
// date in hex. The extract builds names of the same form, so these constants serve both as input
// and as expected output. The two 651 records differ in revision, 29h against 40h, and the
// replace, superseded and refused-downgrade cases rest on that.
const char* const k651Old = "cpu00651_plat01_ver00000029_1998-01-23.bin";
const char* const k651New = "cpu00651_plat01_ver00000040_1999-05-25.bin";
const char* const k681 = "cpu00681_plat10_ver00000011_1999-09-21.bin";
const char* const k683 = "cpu00683_plat10_ver00000010_2000-01-10.bin";
const char* const k683Text = "cpu00683_plat10_ver00000010.dat";
// The bad_sum_ prefix belongs to the test data alone: an extract names this record
// cpu00670_plat01_ver00000006_1998-05-28.bin.
const char* const kBadSum = "bad_sum_cpu00670_plat01_ver00000006_1998-05-28.bin";

Bytes Real(const std::string& relative) { return FileBytes(DataPath(relative)); }
Bytes Record(const char* name) { return Real(std::string("microcode/") + name); }

// A 256 KB image with its layout record and the CPU code component holding `records`.
Bytes ImageWith(const Bytes& records) {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    b.Layout(0x2F010, w);
    b.Member(0, Packed(Module({{0x40, "Q7BM"}}, 0x8000), "original.bin", "5000:0"));
    // The component is packed, but the tool counts record offsets from the start of its expanded
    // data: the second 2048-byte record is at 00800h wherever the component lies in the image.
    b.Chain(0x10000, {Packed(records, "CPUCODE.BIN", "4001:0"), StoredMember("oem.bin", 0x4012, Pattern(0x400, 6))});
    return b.bytes();
}

class MicrocodeEditCli : public BinaryDirTest {
protected:
    bool PartsReady() const override { return true; }
    // Keeps the record's own name in the test's folder, so that the same constant can be passed on
    // the command line.
    void SaveRecord(const char* name) { Save(name, Record(name)); }
};

// Every record in one line each, flagged, and never cut at 80 columns.
TEST_F(MicrocodeEditCli, TableFlagsWhatIsWrong) {
    // Eight slots of 2048 bytes, so the offsets in the table climb by 800h up to 03800h. The order
    // matters: the old 651 record is superseded by the newer one two slots later, and of the two
    // 681 records only the second counts as the duplicate.
    Save("image.bin", ImageWith(Join({Record(k651Old), Record(k681), Record(k651New), Record(k681), Record(kBadSum),
                                      Bytes(2048, 0xFF), Update(0x0686, 7, 4), Bridge(0x71908086, 0x71108086, 0x13, 0x0633)})));
    RunResult r = Run({"image.bin", "--microcode"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The column after the mask gives the number of the bit set in it: 01h is 0, 04h is 2 and 10h
    // is 4. The closing counts overlap: the four sound updates are both 651 and both 681 records,
    // so the duplicate and the superseded one are among them, while the bad checksum is counted
    // apart.
    const char* lines[] = {
        "component            00000h  00000651h 01h  0        00000029h 1998-01-23   2048 1      SLOT1   superseded\n",
        "component            00800h  00000681h 10h  4        00000011h 1999-09-21   2048 1      PPGA\n",
        "component            01000h  00000651h 01h  0        00000040h 1999-05-25   2048 1      SLOT1\n",
        "component            01800h  00000681h 10h  4        00000011h 1999-09-21   2048 1      PPGA    duplicate\n",
        "component            02000h  00000670h 01h  0        00000006h 1998-05-28   2048 1      SLOT1   BAD CHECKSUM\n",
        "component            02800h  no update: erased (all FFh) (2048 bytes)\n",
        "component            03000h  00000686h 04h  2        00000007h 2003-07-15   2048 1      SLOT2   not laid out as the "
        "format has it: data size 2000 and total size 0 do not describe a record of 2048 bytes\n",
        "component            03800h  bridge-bound record: north 71908086h, south 71108086h, update ID 0013h, CPUID 0633h "
        "(2048 bytes)\n",
        "4 sound update(s), 1 with a bad checksum, 1 duplicate(s), 1 superseded\n",
    };
    // Each line is searched for on its own together with its newline, so a line that is cut short
    // or has more text at its end fails. The order of the lines is not checked.
    for (const char* line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    RunResult j = Run({"image.bin", "--json"});
    ASSERT_EQ(j.exitCode, 0);
    const Json doc = Json::parse(j.out);
    // Entry 1 is the first 681 record. The JSON has plain numbers where the table prints hex text,
    // and the mask 0x10 becomes the list [4].
    const Json& first = doc.at("microcode").at(1);
    EXPECT_EQ(first.at("signature"), 0x681);
    EXPECT_EQ(first.at("platforms"), 0x10);
    EXPECT_EQ(first.at("platform_ids"), Json::array({4}));
    EXPECT_EQ(first.at("revision"), 0x11);
    EXPECT_EQ(first.at("date"), "1999-09-21");
    EXPECT_EQ(first.at("size"), 2048);
    EXPECT_EQ(first.at("loader_revision"), 1);
    EXPECT_EQ(first.at("package"), "PPGA");
    EXPECT_EQ(first.at("superseded"), false);
    EXPECT_EQ(doc.at("microcode").at(0).at("superseded"), true);
    EXPECT_EQ(doc.at("microcode").at(3).at("duplicate"), true);
    // The erased slot keeps its place in the array, so entry 5 is the sixth slot. Having no date,
    // it gives null instead of an empty string.
    EXPECT_TRUE(doc.at("microcode").at(5).at("date").is_null());
}

// An add writes the image and ends with the new table on standard error;
// --dry-run and --output work as for any add.
TEST_F(MicrocodeEditCli, AddWritesAndEndsWithTheTable) {
    const Bytes image = ImageWith(Join({Record(k651Old), Record(k681)}));
    Save("image.bin", image);
    SaveRecord(k651New);
    SaveRecord(k683Text);

    RunResult dry = Run({"image.bin", "--microcode-add", k651New, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("would replace with CPU micro code"), std::string::npos) << dry.out;
    EXPECT_EQ(Load("image.bin"), image);

    RunResult out = Run({"image.bin", "--microcode-add", k683Text, "--output", "new.bin"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(Load("image.bin"), image);
    EXPECT_NE(Load("new.bin"), image);

    // Uses both ways to give a value, after an equals sign and as the next argument, with two adds
    // in one run. The 651 record takes the place of the older one and 683 is new, so two records
    // become three.
    RunResult r = Run({"image.bin", "--microcode-add=" + std::string(k651New), "--microcode-add", k683Text, "/err"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("replaced signature 00000651h, platforms 01h, revision 00000029h"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("added    signature 00000683h"), std::string::npos) << r.err;
    const std::size_t table = r.err.find("Microcode records of image.bin: 3\n");
    ASSERT_NE(table, std::string::npos) << r.err;
    // The search starts at the table's heading, so the new revision has to stand in the table
    // itself and not just in a progress line above it.
    EXPECT_NE(r.err.find("00000651h 01h  0        00000040h", table), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Microcode records"), std::string::npos);
    RunResult check = Run({"image.bin", "--verify"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

// Failures follow the run's rules: exit 1 under /err, else exit 0 with the
// summary line; the image is left as it was. Usage errors exit 2.
TEST_F(MicrocodeEditCli, FailuresAndUsageErrors) {
    // The image already holds revision 40h of 651, which makes adding k651Old (29h) a downgrade.
    const Bytes image = ImageWith(Join({Record(k651New), Record(k681)}));
    Save("image.bin", image);
    SaveRecord(kBadSum);
    SaveRecord(k651Old);
    // The arguments leave out the image name and /err, which the loop adds, so each failure runs
    // once in either mode.
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"a bad checksum", {"--microcode-add", kBadSum}, "its 32-bit word sum is B7000000h"},
        {"an older revision", {"--microcode-add", k651Old}, "holds the newer revision 00000040h"},
        {"a file that is not there", {"--microcode-add", "none.bin"}, "none.bin: the file cannot be read"},
        {"a remove that matches nothing", {"--microcode-remove", "0x00000686/0x10"}, "no record of signature 00000686h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool err : {true, false}) {
            std::vector<std::string> args = {"image.bin"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (err) args.push_back("/err");
            RunResult r = Run(args);
            EXPECT_EQ(r.exitCode, err ? 1 : 0) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // /err changes the exit code and the form of the failure line. The reason and the
            // statement that the image was left alone must appear either way.
            EXPECT_NE(r.err.find(err ? "!!! --microcode-" : "modfuse: failed: --microcode-"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("image.bin was left as it was"), std::string::npos) << r.err;
            EXPECT_EQ(Load("image.bin"), image);
        }
    }
    // In turn: a signature that is not hex, an option without its value, an edit mixed with the
    // listing, two reports at once, an add mixed with an extract, and no image at all. None
    // carries /err, so exit code 2 does not depend on it.
    const std::vector<std::vector<std::string>> usage = {
        {"image.bin", "--microcode-remove", "68z"},
        {"image.bin", "--microcode-add"},
        {"image.bin", "/D", "--microcode-add", k651Old},
        {"image.bin", "--json", "--microcode"},
        {"image.bin", "--microcode-add", k651Old, "--microcode-extract", "out"},
        {"--microcode"},
    };
    for (const auto& args : usage) {
        RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << r.err;
        EXPECT_EQ(Load("image.bin"), image);
    }
}

// Every record as its own file, byte for byte; an existing name is kept
// without --force.
TEST_F(MicrocodeEditCli, ExtractWritesEveryRecord) {
    // Four slots give three files: the erased one yields none, while the record with the bad
    // checksum is written all the same.
    Save("image.bin", ImageWith(Join({Record(k651Old), Record(k681), Bytes(2048, 0xFF), Record(kBadSum)})));
    std::filesystem::create_directory(dir_.file("out"));
    RunResult dry = Run({"image.bin", "--microcode-extract", "out", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find(std::string("would write out/") + k681), std::string::npos) << dry.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("out")));
    RunResult r = Run({"image.bin", "--microcode-extract", "out"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Listed in sorted order, because a directory iterator promises no order and the found names
    // are sorted before the compare.
    const std::vector<std::string> names = {k651Old, "cpu00670_plat01_ver00000006_1998-05-28.bin", k681};
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("out"))) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
    EXPECT_EQ(Load("out/" + std::string(k681)), Record(k681));
    EXPECT_EQ(Load("out/cpu00670_plat01_ver00000006_1998-05-28.bin"), Record(kBadSum));
    EXPECT_NE(r.out.find("its checksum does not hold"), std::string::npos) << r.out;

    // Three bytes that cannot pass for the record: they must survive the plain run and give way to
    // the record under --force.
    Save("out/" + std::string(k681), Bytes{1, 2, 3});
    RunResult again = Run({"image.bin", "--microcode-extract", "out", "/err"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find(std::string("out/") + k681 + " exists; it is replaced only with --force"), std::string::npos)
        << again.err;
    EXPECT_EQ(Load("out/" + std::string(k681)), (Bytes{1, 2, 3}));
    RunResult forced = Run({"image.bin", "--microcode-extract", "out", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(Load("out/" + std::string(k681)), Record(k681));
}

// A record of the real component v02 that is laid out as an update but fails
// its sum is damage; the real components without one pass.
TEST_F(MicrocodeEditCli, VerifyJudgesTheRecordsOfRealComponents) {
    // The count of expected findings also decides the exit code: --verify returns 1 on damage
    // without needing /err.
    const struct Case {
        const char* vector;
        int damage;
    } cases[] = {{"v01_4001_cpucode_4k", 0}, {"v02_4001_cpucode_52k", 1}, {"v03_4001_cpucode_odd", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        Save("image.bin", ImageWith(Real(std::string("lh5/") + c.vector + ".bin")));
        RunResult r = Run({"image.bin", "--verify", "--json"});
        EXPECT_EQ(r.exitCode, c.damage ? 1 : 0) << r.out;
        int found = 0;
        const Json doc = Json::parse(r.out);
        // Each damage entry must be the failed sum of this one record, so damage of another kind
        // in the built image fails the case as well. Offset 6000h is the thirteenth step of 2048
        // bytes (6000h / 800h = 12).
        for (const Json& f : doc.at("damage")) {
            EXPECT_EQ(f.at("kind"), "microcode-sum") << f.dump();
            EXPECT_NE(f.at("message").get<std::string>().find("the record at 06000h of its data (signature 00000670h"), std::string::npos);
            ++found;
        }
        EXPECT_EQ(found, c.damage) << r.out;
    }
}

// iucode_tool reads what the extract writes as the updates that went in.
TEST_F(MicrocodeEditCli, IucodeToolRoundTrip) {
#ifdef _WIN32
    GTEST_SKIP() << "iucode_tool runs on the build machine only";
#else
    if (std::system("command -v iucode_tool >/dev/null 2>&1") != 0) GTEST_SKIP() << "iucode_tool is not installed";
    Save("image.bin", ImageWith(Join({Record(k651Old)})));
    SaveRecord(k683Text);
    SaveRecord(k681);
    ASSERT_EQ(Run({"image.bin", "--microcode-add", k683Text, "--microcode-add", k681}).exitCode, 0);
    std::filesystem::create_directory(dir_.file("out"));
    ASSERT_EQ(Run({"image.bin", "--microcode-extract", "out"}).exitCode, 0);
    auto listing = [&](const std::string& files) {
        const std::string list = dir_.file("list.txt");
        // The shell runs inside the test's folder. The pattern in files stays unquoted so that the
        // shell expands it, while the paths are quoted in case they hold spaces.
        EXPECT_EQ(std::system(("cd '" + dir_.path() + "' && iucode_tool -l " + files + " >'" + list + "' 2>&1").c_str()), 0);
        const Bytes b = FileBytes(list);
        std::string text(b.begin(), b.end()), kept;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // Keeps just the lines that describe an update and drops what stands before the
            // signature, so that listings of different files can be compared as text.
            if (line.find(": sig ") != std::string::npos) kept += line.substr(line.find("sig ")) + "\n";
            // A last line without a newline makes end npos, and npos + 1 would wrap to 0 and start
            // over; going to the text's size ends the loop instead.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return kept;
    };
    const std::string got = listing("out/*.bin");
    // The shell expands the pattern in name order, hence 681 before 683 although 683 was added
    // first.
    EXPECT_EQ(got,
              "sig 0x00000651, pf_mask 0x01, 1998-01-23, rev 0x0029, size 2048\n"
              "sig 0x00000681, pf_mask 0x10, 1999-09-21, rev 0x0011, size 2048\n"
              "sig 0x00000683, pf_mask 0x10, 2000-01-10, rev 0x0010, size 2048\n");
    // The text file that went in must read the same as the binary file that came out.
    EXPECT_EQ(listing(k683Text), "sig 0x00000683, pf_mask 0x10, 2000-01-10, rev 0x0010, size 2048\n");
#endif
}

}  // namespace
}  // namespace modfuse::testing
