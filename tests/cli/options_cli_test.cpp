// The views and scripting options through the built binary: --json against
// its documented schema, --verify on planted damage, --dry-run, --output,
// --help, --version and the usage errors of long options.
#include <gtest/gtest.h>

#include "cli/binary_dir_fixture.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "lzh/archive.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/logo_fixtures.h"
#include "support/microcode_records.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

using Json = nlohmann::json;

// A member as it lies in an image, compressed.
Bytes Lh5(const Bytes& data, const char* name, const char* type) { return Packed(data, name, type); }

// An image that expands everywhere: an lh5 System BIOS module, compressed and
// stored members, CPU code with records, and its layout record.
ImageBuilder GoodImage(const std::vector<Bytes>& extra = {}) {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    b.Layout(0x2F010, w);
    b.Member(0, Lh5(Module({{0x40, "Q7BM"}}, 0x8000), "original.bin", "5000:0"));
    // The System BIOS module at offset 0 is member 0 in the reports, so these are members 1 to 3
    // and the extras start at 4. The tests below index by this order. The second microcode update
    // is built with a checksum that does not hold.
    std::vector<Bytes> members = {Lh5(ReadRom("r01_vga_pci_a.rom"), "vga.rom", "4080:0"),
                                  Lh5(Join({Update(0x0686, 0x07, 4), Update(0x0F27, 0x2A, 4, false)}), "CPUCODE.BIN",
                                      "4001:0"),
                                  StoredMember("oem.bin", 0x4012, Pattern(0x400, 6))};
    members.insert(members.end(), extra.begin(), extra.end());
    b.Chain(0x10000, members);
    return b;
}

// Checks a document against the schema of docs/json.md: every fixed name
// with its type, numbers as numbers, and regions that cover the image.
void ExpectSchema(const Json& j) {
    // A failed ASSERT leaves this helper only, not the test that called it. Required names are
    // read with at(), which throws when a name is missing, so a dropped field fails the test even
    // where its value may be null.
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.at("schema"), 1);
    const Json& image = j.at("image");
    EXPECT_TRUE(image.at("name").is_string());
    EXPECT_TRUE(image.at("size").is_number_unsigned());
    EXPECT_TRUE(image.at("layout_found").is_boolean());
    int index = 0;
    for (const Json& m : j.at("members")) {
        // Indexes must count up from 0 without gaps, in the order of the array.
        EXPECT_EQ(m.at("index"), index++);
        for (const char* n : {"offset", "header_size", "packed_size", "original_size", "type_word"})
            EXPECT_TRUE(m.at(n).is_number_unsigned()) << n;
        for (const char* n : {"method", "type", "name", "label"}) EXPECT_TRUE(m.at(n).is_string()) << n;
        // These fields may be null but must be present, so that a script can tell "does not apply"
        // from a misspelt name.
        EXPECT_TRUE(m.at("kind").is_null() || m.at("kind").is_string());
        EXPECT_TRUE(m.at("slot").is_null() || m.at("slot").is_string());
        EXPECT_TRUE(m.at("crc_ok").is_null() || m.at("crc_ok").is_boolean());
        EXPECT_TRUE(m.at("header_sum_ok").is_boolean());
        const Json& pci = m.at("pci");
        if (!pci.is_null()) {
            EXPECT_TRUE(pci.at("vendor").is_number_unsigned());
            EXPECT_TRUE(pci.at("device").is_number_unsigned());
            EXPECT_EQ(pci.at("class").size(), 3u);
        }
        const Json& logo = m.at("logo");
        if (!logo.is_null()) {
            EXPECT_TRUE(logo.at("form") == "bitmap" || logo.at("form") == "cells");
            EXPECT_TRUE(logo.at("width").is_number_unsigned());
        }
    }
    for (const char* n : {"total", "used", "free", "largest_hole"}) EXPECT_TRUE(j.at("space").at(n).is_number_unsigned());
    for (const Json& r : j.at("microcode")) {
        EXPECT_TRUE(r.at("source").is_string());
        EXPECT_TRUE(r.at("layout") == "processor" || r.at("layout") == "bridge");
        EXPECT_TRUE(r.at("update_id").is_number_unsigned());
        EXPECT_TRUE(r.at("cpuid").is_number_unsigned());
        EXPECT_TRUE(r.at("checksum_ok").is_boolean());
        for (const char* n : {"signature", "platforms", "revision", "size", "loader_revision"})
            EXPECT_TRUE(r.at(n).is_number_unsigned()) << n;
        EXPECT_TRUE(r.at("platform_ids").is_array());
        EXPECT_TRUE(r.at("date").is_null() || r.at("date").is_string());
        EXPECT_TRUE(r.at("package").is_string());
        EXPECT_TRUE(r.at("superseded").is_boolean());
        EXPECT_TRUE(r.at("duplicate").is_boolean());
    }
    // Each region has to start where the one before it ended, and the last has to end at the image
    // size. Together this rules out gaps, overlaps and regions out of order.
    std::uint64_t at = 0;
    for (const Json& r : j.at("regions")) {
        EXPECT_EQ(r.at("offset").get<std::uint64_t>(), at);
        at += r.at("size").get<std::uint64_t>();
        EXPECT_TRUE(r.at("kind").is_string());
    }
    EXPECT_EQ(at, image.at("size").get<std::uint64_t>());
    EXPECT_TRUE(j.at("logo_signature").at("bytes").is_string());
    EXPECT_TRUE(j.at("notes").is_array());
}

class OptionsCli : public BinaryDirTest {
protected:
    bool PartsReady() const override { return true; }
    // Replaces image.bin on each call, so one test can look at several images in turn. Exit code 0
    // is expected even for an image with a bad CRC: --json describes the image, and judging it is
    // left to --verify.
    Json JsonOf(const Bytes& image) {
        Save("image.bin", image);
        RunResult r = Run({"image.bin", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Searching backwards from position 0 can match only at the very start, so anything
        // printed before the document fails here with a clear message before the parse does.
        EXPECT_EQ(r.out.rfind("{", 0), 0u) << "no banner before the document";
        return Json::parse(r.out);
    }
};

TEST_F(OptionsCli, JsonFollowsItsSchema) {
    Bytes badCrc = GoodImage().bytes();
    badCrc[0x10000 + 200] ^= 0x01;  // a byte of the VGA ROM's data
    // Built without a call to Layout, so there is no layout record to find. The document must
    // still follow the schema, with layout_found false and a note.
    ImageBuilder noMarker(0x40000);
    noMarker.Member(0, Lh5(Module({}, 0x8000), "original.bin", "5000:0"));
    noMarker.Chain(0x10000, {StoredMember("oem.bin", 0x4012, Pattern(0x400, 6))});
    struct Case {
        const char* what;
        Bytes image;
    };
    const Case cases[] = {
        {"sample", SampleImage()},
        {"good", GoodImage().bytes()},
        {"bad CRC", badCrc},
        {"no layout marker", noMarker.bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSchema(JsonOf(c.image));
    }

    const Json good = JsonOf(GoodImage().bytes());
    // Stops the test before the indexing below: operator[] on a const document does not check that
    // the entry exists.
    ASSERT_EQ(good.at("members").size(), 4u);
    const Json& vga = good["members"][1];
    EXPECT_EQ(vga["kind"], "/vga");
    EXPECT_EQ(vga["slot"], "1");
    EXPECT_EQ(vga["type"], "4080:0");
    EXPECT_EQ(vga["crc_ok"], true);
    EXPECT_EQ(vga["pci"]["vendor"], 0x1234);
    EXPECT_EQ(vga["pci"]["device"], 0x1111);
    EXPECT_EQ(vga["pci"]["class"], Json::array({3, 0, 0}));
    EXPECT_EQ(good["members"][0]["crc_ok"], true);  // the System BIOS module expands too
    // Both microcode records of the component, the bad one flagged, not skipped.
    const Json& records = good.at("microcode");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["checksum_ok"], true);
    EXPECT_EQ(records[0]["cpuid"], 0x0686);
    EXPECT_EQ(records[1]["checksum_ok"], false);
    EXPECT_EQ(good["logo_signature"]["from"], "System BIOS module");

    // The same member as in the good image, where crc_ok was true; the one flipped bit makes the
    // difference.
    EXPECT_EQ(JsonOf(badCrc)["members"][1]["crc_ok"], false);
    const Json bare = JsonOf(noMarker.bytes());
    EXPECT_EQ(bare["image"]["layout_found"], false);
    EXPECT_FALSE(bare["notes"].empty());

    // Names from the image are escaped, whatever bytes they hold.
    Json odd = JsonOf(GoodImage({StoredMember("a\"b\\c\x01\xff", 0x4013, Pattern(0x100, 2))}).bytes());
    // The quote and the backslash come back unchanged after parsing, the control byte 01h is shown
    // as a question mark, and FFh, which is not valid UTF-8, becomes the replacement character
    // U+FFFD (EF BF BD). The extra member follows the four fixed ones, hence index 4.
    EXPECT_EQ(odd["members"][4]["name"], "a\"b\\c?\xef\xbf\xbd");
}

// Sets the PackedSize of the member at `at` and its header sum to match.
void SetPackedSize(Bytes& image, std::uint32_t at, std::uint32_t packed) {
    // The size is a 32-bit field 7 bytes into the member's header. It has to be written before the
    // sum is taken, as the sum runs over the header from its third byte. With a stale sum the
    // check would meet a damaged header instead of the wrong size under test.
    PutU32(image.data() + at + 7, packed);
    image[at + 1] = HeaderSum(image.data() + at + 2, image[at]);
}

// Every kind of finding of the check before flashing: damage fails the
// check, notes do not; each is said on one line, and as JSON for scripts.
TEST_F(OptionsCli, VerifyTellsDamageFromNotes) {
    const Bytes good = GoodImage().bytes();
    std::vector<ChainItem> chain = ChainOf(testing::MakeImage(good));
    // The chain starts at 10000h and leaves out the module at 0, so its items 0 to 2 are the
    // members reported as 1 to 3. The edits below index all three.
    ASSERT_EQ(chain.size(), 3u);
    const std::uint32_t end = chain[2].Offset + chain[2].Extent;

    // Skips the header and goes 100 bytes into the packed data, so the header sum still holds and
    // only the CRC of the expanded data can tell.
    Bytes flipped = good;
    flipped[chain[0].Offset + chain[0].Header.TotalSize() + 100] ^= 0x40;
    // Byte 1 of a header is its sum. Here it is spoilt in the last member, which the check can
    // still name as member 3; the same kind of edit to the first member, in foreign below, leaves
    // no chain to be found at all.
    Bytes headerSum = good;
    headerSum[chain[2].Offset + 1] ^= 0x01;
    // A packed size as large as the whole image runs past its end from any offset above 0.
    Bytes pastImage = good;
    SetPackedSize(pastImage, chain[2].Offset, 0x40000);
    Bytes intoBootBlock = good;  // the space ends at 2E000h, where the boot block starts
    // The size counts from the member's start but leaves out its header, so the data ends beyond
    // 2E100h: past the boot block's start at 2E000h, yet well inside the image, which keeps this
    // case apart from the one above.
    SetPackedSize(intoBootBlock, chain[2].Offset, 0x2E100 - chain[2].Offset);
    Bytes foreign = good;
    foreign[chain[0].Offset + 1] ^= 0x55;
    Bytes stray = good;
    stray[end + 7] = 0x00;  // neither a member nor the end marker after the last member
    Bytes leftover = good;
    // Far behind the last member, unlike the stray byte 7 bytes after it: this one counts as free
    // space that is not erased, not as a broken end of the chain.
    leftover[end + 0x5000] = 0x12;
    ImageBuilder imd = GoodImage();
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    w.w18 = 0xE000;
    w.flags = 0x02;
    // Writes the layout record again at the address GoodImage used, now with the words that place
    // the IMD area at 2E000h.
    imd.Layout(0x2F010, w);
    imd.Put(0x2E000, ByteView(Pattern(0x400, 5)));  // boot-block code in the IMD area
    ImageBuilder large(0x80000);  // its checksum block would lie below the image's start
    large.Layout(0x70010, {.w8 = 0x7001, .w12 = 0xE000});
    large.Member(0, Lh5(Module({}, 0x8000), "original.bin", "5000:0"));

    struct Case {
        const char* what;
        Bytes image;
        const char* kind;  // the finding's kind, nullptr for none but the closing note
        bool damage;
        const char* text;  // part of its line
    };
    const Case cases[] = {
        {"untouched", good, nullptr, false, "image.bin: no damage found"},
        {"a flipped member byte", flipped, "crc", true, "member 1 (vga.rom) at 10000h: it expands with a wrong CRC"},
        {"a wrong header checksum", headerSum, "header-sum", true, "member 3 (oem.bin)"},
        {"a member past the image", pastImage, "past-image", true, "member 3 (oem.bin) at"},
        {"a member into the boot block", intoBootBlock, "into-boot-block", true, "runs into the boot block, which starts at 2E000h"},
        {"no chain", foreign, "no-chain", true, "no component at 10000h"},
        {"a checksum block outside", large.bytes(), "checksum-block", true, "lies outside the image"},
        {"stray bytes", stray, "stray-bytes", false, "with bytes that are no component"},
        {"leftover bytes", leftover, "leftover-bytes", false,
         "1 bytes of the free space are not erased (0xFF), the first at"},
        {"an IMD area with code", imd.bytes(), "imd-code", false, "the IMD area at 2E000h holds boot-block code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("image.bin", c.image);
        RunResult r = Run({"image.bin", "--verify"});
        // Notes alone keep the exit code at 0; damage gives 1 without /err.
        EXPECT_EQ(r.exitCode, c.damage ? 1 : 0) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // The closing line must be there exactly when the case has no damage, so it is missing if
        // and only if damage is true.
        EXPECT_EQ(r.out.find("image.bin: no damage found") == std::string::npos, c.damage) << r.out;
        // The closing checksums of these images are not in the form the
        // closing updates write: a note, never damage.
        if (c.image != foreign)
            EXPECT_NE(r.out.find("image.bin: note: the closing updates would change"), std::string::npos) << r.out;

        // The JSON form has to reach the same verdict as the text form, and its damage list is
        // empty exactly when that verdict is good.
        RunResult j = Run({"image.bin", "--verify", "--json"});
        EXPECT_EQ(j.exitCode, r.exitCode);
        const Json doc = Json::parse(j.out);
        EXPECT_EQ(doc.at("schema"), 1);
        EXPECT_EQ(doc.at("image"), "image.bin");
        EXPECT_EQ(doc.at("damage").empty(), !c.damage);
        // The untouched image expects no finding of its own, so it counts as found from the start.
        bool found = !c.kind;
        for (const char* list : {"damage", "notes"}) {
            for (const Json& f : doc.at(list)) {
                EXPECT_TRUE(f.at("offset").is_number_unsigned());
                EXPECT_TRUE(f.at("member").is_null() || f.at("member").is_number_integer());
                EXPECT_TRUE(f.at("message").is_string());
                if (c.kind && f.at("kind") == c.kind) {
                    found = true;
                    // The finding must stand in the list that matches its weight: damage under
                    // "damage", the rest under "notes".
                    EXPECT_EQ(std::string(list) == "damage", c.damage);
                    EXPECT_NE(f.at("message").get<std::string>().find(c.text), std::string::npos);
                }
            }
        }
        EXPECT_TRUE(found) << j.out;
        // The check only reads: the image must be the same after both runs.
        EXPECT_EQ(Load("image.bin"), c.image);
    }
    Save("image.bin", good);
    RunResult r = Run({"image.bin", "--verify"});
    // The note about the closing updates has to name a real change; it may not appear with a count
    // of zero.
    EXPECT_EQ(r.out.find("would change 0 bytes"), std::string::npos) << r.out;
}

// Report lines are whole lines, however long the path: grep finds them.
TEST_F(OptionsCli, ReportLinesAreNeverCut) {
    // The folder name alone is 84 characters long, so each line that starts with the path is wider
    // than 80 columns before its message begins.
    std::string folder = "a-folder-with-a-name-long-enough-to-push-every-report-line-past-the-eightieth-column";
    std::filesystem::create_directory(dir_.file(folder));
    Bytes dirty = GoodImage().bytes();
    // This byte lies in the free space below 2E000h, which adds a note but no damage, so the exit
    // code stays 0.
    dirty[0x2D000] = 0x12;
    const std::string image = folder + "/image.bin";
    Save(image, dirty);
    RunResult r = Run({image, "--verify"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::size_t lines = 0;
    // The report starts after the first blank line. Each line from there on must begin with the
    // image's path; a wrapped line would leave a remainder without it.
    for (std::size_t at = r.out.find("\n\n") + 2; at < r.out.size();) {
        const std::size_t next = r.out.find('\n', at);
        const std::string line = r.out.substr(at, next - at);
        EXPECT_EQ(line.rfind(image + ": ", 0), 0u) << line;
        ++lines;
        at = next + 1;
    }
    EXPECT_GE(lines, 3u) << r.out;
    EXPECT_NE(r.out.find(image + ": note: 1 bytes of the free space are not erased (0xFF), the first at 2D000h: "),
              std::string::npos)
        << r.out;

    RunResult map = Run({image, "--map"});
    EXPECT_EQ(map.exitCode, 0);
    const std::size_t legend = map.out.find(" S System BIOS");
    ASSERT_NE(legend, std::string::npos) << map.out;
    std::size_t rows = 0;
    // The rows follow the blank line after the legend. Each must still hold its size in bytes,
    // which a row cut by a long name or path would lose.
    for (std::size_t at = map.out.find("\n\n", legend) + 2; at < map.out.size(); ++rows) {
        const std::size_t next = map.out.find('\n', at);
        const std::string line = map.out.substr(at, next - at);
        EXPECT_NE(line.find(" bytes  "), std::string::npos) << "a cut row: " << line;
        at = next + 1;
    }
    EXPECT_GE(rows, 5u) << map.out;
}

TEST_F(OptionsCli, DryRunWritesNothingAndTellsWhatARealRunDoes) {
    const Bytes image = GoodImage().bytes();
    Save("image.bin", image);
    Save("new.rom", ReadRom("r03_vga_pci_b.rom"));
    // The folder's listing is compared as well as the image, so a scratch file left behind also
    // fails the test.
    const std::vector<std::string> before = dir_.Entries();
    RunResult dry = Run({"image.bin", "/vga", "new.rom", "/oem0", "release", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(Load("image.bin"), image);
    EXPECT_EQ(dir_.Entries(), before);
    EXPECT_NE(dry.out.find("Dry run: nothing was written."), std::string::npos) << dry.out;
    // The new ROM is numbered 2 because the image already holds vga.rom.
    EXPECT_NE(dry.out.find("  would add VGA ROM[2] new.rom"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("  would release OEM0 CODE oem.bin"), std::string::npos) << dry.out;

    // Product files and extracted files stay unwritten too.
    Save("CPUCODE.EXE", DosExecutable(Join({Update(0x0686, 0x07, 4)})));
    // Taken afresh, since CPUCODE.EXE has just been added to the folder. After the run neither a
    // CPUCODE.BIN nor x.rom may have joined it.
    const std::vector<std::string> withExe = dir_.Entries();
    RunResult products = Run({"image.bin", "/cpucode", "/vga", "extract", "--name", "x.rom", "--dry-run"});
    EXPECT_EQ(products.exitCode, 0) << products.err;
    EXPECT_NE(products.out.find("Combine CPUCODE.BIN file to image.bin..."), std::string::npos) << products.out;
    EXPECT_NE(products.err.find("Dry run: x.rom was not written"), std::string::npos) << products.err;
    EXPECT_EQ(dir_.Entries(), withExe);
    EXPECT_EQ(Load("image.bin"), image);

    // The real run does what the dry run said, and its free space is the one it named.
    RunResult real = Run({"image.bin", "/vga", "new.rom", "/oem0", "release"});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    const Json after = JsonOf(Load("image.bin"));
    std::vector<std::string> names;
    for (const Json& m : after["members"]) names.push_back(m["name"]);
    // The released oem.bin is gone and the new ROM stands last, behind the members that stayed.
    EXPECT_EQ(names, (std::vector<std::string>{"original.bin", "vga.rom", "CPUCODE.BIN", "new.rom"}));
    const std::string freeAfter = " bytes after";
    const std::size_t at = dry.out.find(freeAfter);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the number in front of " bytes after": the match begins at the space behind the
    // last digit, and the search backwards from there finds the space before the first. The figure
    // must equal the free space of the image the real run wrote.
    const std::size_t from = dry.out.rfind(' ', at - 1) + 1;
    EXPECT_EQ(dry.out.substr(from, at - from), std::to_string(after["space"]["free"].get<std::uint64_t>()));
}

TEST_F(OptionsCli, OutputLeavesTheInputAsItIs) {
    const Bytes image = GoodImage().bytes();
    Save("image.bin", image);
    // A second copy is edited in place with the same arguments. Both ways must give the same
    // bytes, so --output changes where the result goes and nothing else.
    Save("copy.bin", image);
    Save("new.rom", ReadRom("r03_vga_pci_b.rom"));
    RunResult r = Run({"image.bin", "/vga", "new.rom", "--output", "edited.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Load("image.bin"), image);
    RunResult inPlace = Run({"copy.bin", "/vga", "new.rom"});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(Load("edited.bin"), Load("copy.bin"));
}

TEST_F(OptionsCli, HelpVersionAndUsageErrors) {
    RunResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--json", "--verify", "--dry-run", "--output", "--slot", "Exit codes"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // The short form must print the very same text as the long one.
    EXPECT_EQ(Run({"-h"}).out, help.out);
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("modfuse ") + MODFUSE_VERSION + "\n");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The messages are compared in full, and standard output must stay empty, so not even a banner
    // may come first. This test saves no image.bin, so the options have to be judged before a
    // missing image is reported.
    const Case cases[] = {
        {{"image.bin", "/D", "--bogus"}, "modfuse: unknown option --bogus\n"},
        {{"image.bin", "/vga", "extract", "--slot"}, "modfuse: --slot needs a value\n"},
        {{"image.bin", "--json", "/vga", "a.rom"}, "modfuse: --json, --map and --verify take an image alone (or the image and /D)\n"},
        {{"image.bin", "/logo", "a.bmp", "--logo-palette", "bright"}, "modfuse: --logo-palette takes standard or picture\n"},
    };
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace modfuse::testing
