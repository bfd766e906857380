/*
 * Runs the component listing over images assembled in memory and checks the text it prints. Every
 * test goes through RunListing, which builds the image, captures the output and also verifies that
 * the image was left unchanged. The golden cases compare the start of that output with expected
 * text files, while the other tests count member rows or pick out single totals, so that limits
 * and damaged headers can be checked without a full text for each. Offsets are chosen by hand, so
 * a change to a base image or header size moves the limits that the cases aim at.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/driver_state.h"
#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "report/listing.h"
#include "support/image_builder.h"

namespace modfuse {
namespace {

using testing::ImageBuilder;
using testing::LayoutWords;
using testing::MakeImage;
using testing::MemberBytes;
using testing::Pattern;
using testing::StoredMember;

constexpr std::uint32_t k256K = 0x40000;
// The microcode table follows the listing; these tests cover what comes before it.
const char kMicrocodeTitle[] = "\n                          ** Micro Code Information **\n";

// Sets just the two words that these tests vary; w12 counts from 128 KB below the image end, so
// 0xE000 in a 256 KB image gives 0x20000 + 0xE000 = 0x2E000.
LayoutWords Words(std::uint16_t w8, std::uint16_t w12) {
    LayoutWords w;
    w.w8 = w8;
    w.w12 = w12;
    return w;
}

// A 256 KB image: layout record with the compress code space ending at
// 0x2E000, a System BIOS module of 0x8000 packed bytes at 0, chain from 0x10000.
ImageBuilder BaseImage() {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    b.Layout(0x2F010, Words(0x1000, 0xE000));
    return b;
}

// The packed bytes are a pattern seeded with their own length, not a real compressed stream, and
// the original size is merely what the header claims. Such members suit a listing that reads
// headers, but not a test that expands them.
Bytes Lh5(const std::string& name, std::uint16_t type, std::size_t packed, std::uint32_t original) {
    return MemberBytes("-lh5-", name, type, Pattern(packed, static_cast<std::uint32_t>(packed)), original);
}

struct Listed {
    std::string out, con, err;
};

// The image is built before the capture begins, so the captured text is that of the listing alone.
// The comparison with the input bytes runs for every caller, which makes each listing test a check
// against stray writes too.
Listed RunListing(const Bytes& bytes, const std::string& imageName = "test.bin") {
    BiosImage image = MakeImage(bytes, true, imageName);
    DriverState state;
    state.ImageName = imageName;
    BeginCapture();
    ListComponents(image, state);
    CapturedOutput c = EndCapture();
    EXPECT_FALSE(image.Changed);
    EXPECT_EQ(image.Data, bytes) << "the listing only reads the image";
    return {c.out, c.con, c.err};
}

std::string ReadExpected(const std::string& file) {
    Bytes bytes;
    EXPECT_TRUE(ReadWholeFile(std::string(MODFUSE_TEST_DATA) + "/listing/" + file, bytes)) << file;
    return std::string(bytes.begin(), bytes.end());
}

// Compares a prefix, because the microcode table may follow the expected text; whatever is left
// over must be empty or start with that table's title. The size check has to be an ASSERT: with
// output shorter than expected, the substr that takes the rest would throw instead of reporting a
// failure.
void ExpectListing(const Listed& got, const std::string& file) {
    std::string expected = ReadExpected(file);
    ASSERT_GE(got.out.size(), expected.size()) << got.out;
    EXPECT_EQ(got.out.substr(0, expected.size()), expected) << file;
    std::string rest = got.out.substr(expected.size());
    EXPECT_TRUE(rest.empty() || rest.rfind(kMicrocodeTitle, 0) == 0) << rest;
    EXPECT_EQ(got.con, "");
    EXPECT_EQ(got.err, "");
}

struct GoldenCase {
    const char* file;
    std::function<Bytes()> build;
};

// GoogleTest finds this overload through the namespace of GoldenCase and uses it to show the
// parameter by its file name in messages.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class ListingGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ListingGolden, MatchesHandWrittenText) { ExpectListing(RunListing(GetParam().build()), GetParam().file); }

const GoldenCase kGoldenCases[] = {
    {"empty_chain.txt", [] { return BaseImage().bytes(); }},
    {"several_kinds.txt",
     [] {
         ImageBuilder b = BaseImage();
         // The chain mixes name and type shapes: a name with a terminal escape sequence in it, an
         // original size of 0x1000000 and a 50-character name, whose rows must all match the
         // expected text.
         b.Chain(0x10000, {
                              Lh5("vgabios.rom", 0x4080, 0x3000, 0x8000),
                              Lh5("jpeg1.bin", 0x4058, 0x2000, 0x1000000),  // 17-character listing name
                              Lh5("jpegeng.bin", 0x405C, 0x800, 0x1234),    // "JPEG ENGINE"
                              Lh5("scsi\x1b[31m.rom", 0x4086, 0x2A00, 0x4000),
                              StoredMember("lip.bin", 0x8000, Pattern(0x100)),
                              StoredMember("a_rather_long_member_name_of_fifty_characters_.bin", 0x4044,
                                           Pattern(0x60)),
                          });
         return b.bytes();
     }},
    {"ncpu_tail.txt",
     [] {
         ImageBuilder b = BaseImage();
         b.Member(0x10000, StoredMember("vga2.rom", 0x4081, Pattern(0x1000)));
         // The block ends where its 32-byte tail begins, so these 0x1800 bytes lie from 0x2C7E0 up
         // to 0x2DFE0, far above the end of the one chain member.
         b.NcpuTail(0x2E000, Pattern(0x1800, 4));
         b.BtBkVgaRom(0x30000);
         b.PutU16(0x30010, 0xAA55);
         return b.bytes();
     }},
    {"boot_block_vga.txt",
     [] {
         ImageBuilder b = BaseImage();
         b.Member(0x10000, Lh5("logo.bmp", 0x4000, 0x1200, 0x4B000));
         b.BtVga(0x30100, 0x2000, 0);
         b.PutU16(0x30110, 0xAA55);
         // The member must lie where the marker's first word points, counted from the start of the
         // last 64 KB: 0x30000 + 0x2000 = 0x32000.
         b.Member(k256K - 0x10000 + 0x2000, Lh5("bootvga.rom", 0x4080, 0x5000, 0x9000));
         return b.bytes();
     }},
    {"small_no_system_bios.txt",
     [] {
         ImageBuilder b(k256K);
         b.Layout(0x2F010, Words(0x1000, 0xE000));
         // The chain starts at offset 0 here, where the other golden images have their System BIOS
         // module; the module at 0x20000 is a separate one outside the chain.
         b.Chain(0, {StoredMember("net.rom", 0x4087, Pattern(0x3000)), Lh5("isa.rom", 0x40A7, 0x700, 0x4000)});
         b.SystemBios(0x20000, 0x100, "bootblk.bin", 0x10000);
         return b.bytes();
     }},
    {"garbage_end.txt",
     [] {
         ImageBuilder b = BaseImage();
         std::uint32_t end =
             b.Chain(0x10000, {Lh5("epa.bmp", 0x4002, 0x400, 0x2000), StoredMember("oem0.bin", 0x4012, Pattern(0x500))});
         // The walk has to stop at the first bytes that are no member header. If it searched ahead
         // for the next header instead, the intact member 0x100 bytes further on would show up as
         // an extra row.
         b.PutText(end, "not a member: garbage bytes");
         b.Member(end + 0x100, StoredMember("hidden.rom", 0x4080, Pattern(0x10)));  // never reached
         return b.bytes();
     }},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ListingGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             // GoogleTest rejects a dot in a parameter name, so the extension
                             // goes, and the underscores with it: "several_kinds.txt" becomes
                             // "severalkinds". The shortened names must stay unique within the
                             // suite.
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

// Member rows, the System BIOS row (numbered 0) not counted.
int MemberRows(const std::string& out) {
    // A row starts with a space, a number right-aligned in two columns, a dot and a space, as in "
    // 3. " or " 12. ". Number 0 fits this pattern as well, so it is excluded separately below.
    static const std::regex row("^ [ 0-9][0-9]\\. ");
    int rows = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // A last line without a newline still counts; start then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (std::regex_search(line, row) && line.rfind("  0. ", 0) != 0) ++rows;
        start = end + 1;
    }
    return rows;
}

// Returns what follows the label up to the end of its line. A missing label gives an empty string,
// so the caller's comparison fails with a readable message; on a last line without a newline the
// count is huge and substr cuts it to the text that is there.
std::string TotalLine(const std::string& out, const char* label) {
    std::size_t at = out.find(label);
    if (at == std::string::npos) return "";
    return out.substr(at + std::strlen(label), out.find('\n', at) - at - std::strlen(label));
}

TEST(Listing, StopsBelowAreaEndMinus64) {
    // The first member's extent puts the next one at AreaEnd - 64 (not listed)
    // or one byte below it (listed).
    struct Case {
        std::uint32_t next;
        int rows;
    } cases[] = {{0x2E000 - 64, 1}, {0x2E000 - 65, 2}};
    for (const Case& c : cases) {
        ImageBuilder b = BaseImage();
        // Inverts the extent HeaderSize + PackedSize + 3. For next = 0x2DFC0 the data is 0x1DFA3
        // bytes, and 0x10000 + 26 + 0x1DFA3 + 3 leads back to 0x2DFC0.
        std::uint32_t data = c.next - 0x10000 - 26 - 3;  // one-character name: HeaderSize 26
        b.Member(0x10000, StoredMember("a", 0x4012, Pattern(data)));
        b.Member(c.next, StoredMember("b", 0x4013, Pattern(16)));
        Listed got = RunListing(b.bytes());
        EXPECT_EQ(MemberRows(got.out), c.rows) << std::hex << c.next;
    }
}

TEST(Listing, BootBlockRowAndNote) {
    struct Case {
        const char* what;
        std::uint32_t original;
        std::uint16_t w0;
        bool signatureAfter;
        // The row and the note are independent: the row needs a usable member where the marker
        // points, the note needs the signature right after the 16-byte marker block.
        bool row, note;
    } cases[] = {
        {"listed", 0x9000, 0x2000, true, true, true},
        {"low 16 bits of the size zero", 0x30000, 0x2000, true, false, true},
        {"no 0x55 0xAA after the marker", 0x9000, 0x2000, false, true, false},
        {"member cut by the end of the image", 0x9000, 0xFFF0, true, false, true},
    };
    for (const Case& c : cases) {
        ImageBuilder b = BaseImage();
        b.BtVga(0x30100, c.w0, 0);
        if (c.signatureAfter) b.PutU16(0x30110, 0xAA55);
        // With 0xFFF0 the member starts at 0x3FFF0, so 16 bytes of it fit and the builder drops
        // the rest, which cuts it inside its header.
        b.Member(k256K - 0x10000 + c.w0, Lh5("bootvga.rom", 0x4080, 0x500, c.original));
        Listed got = RunListing(b.bytes());
        EXPECT_EQ(got.out.find("(BB) Compress BT-VGA ") != std::string::npos, c.row) << c.what;
        EXPECT_EQ(got.out.find("On Board VGA ROM In BootBlock") != std::string::npos, c.note) << c.what;
    }
}

TEST(Listing, LongImageNameAndNegativeRemain) {
    ImageBuilder b(k256K);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    b.Layout(0x2F010, Words(0x1000, 0x2000));  // AreaEnd 0x22000
    // A member larger than the space left: Remain prints as an unsigned value.
    b.Member(0x10000, StoredMember("big.rom", 0x4012, Pattern(0x13000)));
    Listed got = RunListing(b.bytes(), "a_very_long_image_name.bin");
    EXPECT_NE(got.out.find("\n              ******** a_very_long_image_name.bin BIOS component ********\n"),
              std::string::npos);
    // Used 0x10000 + 0x13000 + 32 + 3; Space 0x22000; Remain 0x22000 - 0x23023 modulo 2^32.
    EXPECT_EQ(TotalLine(got.out, "Total compressed code size = "), "23023h(140.03K)");
    EXPECT_EQ(TotalLine(got.out, "Remain compress code space = "), "FFFFEFDDh(4194299.97K)");
}

TEST(Listing, HostileImagesEndNormally) {
    struct Case {
        const char* what;
        std::function<Bytes()> build;
        int rows;
    } cases[] = {
        {"all 0xFF", [] { return Bytes(k256K, 0xFF); }, 0},
        {"all 0x00", [] { return Bytes(k256K, 0x00); }, 0},
        {"128 KB all 0xFF", [] { return Bytes(0x20000, 0xFF); }, 0},
        {"PackedSize past the end of the image",
         [] {
             ImageBuilder b = BaseImage();
             std::uint32_t p = b.Member(0x10000, StoredMember("a.rom", 0x4012, Pattern(0x10)));
             b.Member(p, StoredMember("b.rom", 0x4013, Pattern(0x10)));
             // PackedSize sits at offset 7 of a member header. It is patched after the member is
             // placed, so the header is whole and the row is still expected, but there is no valid
             // next offset to go on from.
             b.PutU32(p + 7, 0x7FFFFFF0);
             return b.bytes();
         },
         2},
        {"PackedSize that wraps the extent",
         [] {
             ImageBuilder b = BaseImage();
             b.Member(0x10000, StoredMember("a.rom", 0x4012, Pattern(0x10)));
             // The header is 30 bytes, so 30 + 0xFFFFFFFE + 3 wraps to 31 in 32 bits. A walk that
             // trusted the sum would go on at 0x1001F, inside the same member.
             b.PutU32(0x10000 + 7, 0xFFFFFFFE);
             return b.bytes();
         },
         1},
        {"first member at the very end of the image, name cut",
         [] {
             // The System BIOS module's size puts the chain 40 bytes below the end.
             ImageBuilder b(0x20000);
             // 37 is the header size for the 12-character name, and with the 4 further bytes the
             // sum comes to exactly 0x20000 - 40.
             b.SystemBios(0, 0x20000 - 40 - 37 - 4, "original.bin");
             b.Member(0x20000 - 40, StoredMember(std::string(200, 'x'), 0x4012, Pattern(4)));
             return b.bytes();
         },
         1},
        {"header cut before its PackedSize",
         [] {
             ImageBuilder b(0x20000);
             b.SystemBios(0, 0x20000 - 9 - 37 - 4, "original.bin");
             // The method text begins at header offset 2, so this header starts 9 bytes below the
             // end and has two of the four PackedSize bytes left.
             b.PutText(0x20000 - 7, "-lh5-");
             return b.bytes();
         },
         0},
        {"marker in the image's last bytes",
         [] {
             ImageBuilder b = BaseImage();
             b.PutText(k256K - 7, "*BBSS*");
             b.Fill(0x2F010, 6, 0);  // no other marker
             return b.bytes();
         },
         0},
        {"System BIOS size beyond 32 bits on a large image",
         [] {
             ImageBuilder b(0x80000);
             b.SystemBios(0, 0x100);
             // Header plus this size no longer fits in 32 bits. The member at 0x10000 is intact,
             // yet no row is expected, so the chain must not be started from a wrapped offset.
             b.PutU32(7, 0xFFFFFFF0);
             b.Member(0x10000, StoredMember("a.rom", 0x4012, Pattern(0x10)));
             return b.bytes();
         },
         0},
        {"NcpuTail size larger than the image",
         [] {
             ImageBuilder b = BaseImage();
             b.NcpuTail(0x2E000, Pattern(0x10));
             // Overwrites the size field, which is 8 bytes into the 32-byte tail and so 24 bytes
             // below the area end.
             b.PutU32(0x2E000 - 24, 0xFFFFFF00);
             return b.bytes();
         },
         0},
        {"boot-block marker with an offset past the end",
         [] {
             ImageBuilder b = BaseImage();
             b.BtVga(0x30100, 0xFFFF, 0);  // the member would start at the image's last byte
             return b.bytes();
         },
         0},
    };
    for (const Case& c : cases) {
        Listed got = RunListing(c.build());
        EXPECT_EQ(MemberRows(got.out), c.rows) << c.what << "\n" << got.out;
        // The remaining-space line must appear for every damaged image, which shows that the
        // listing ran through to its totals.
        EXPECT_NE(got.out.find("  Remain compress code space = "), std::string::npos) << c.what;
        EXPECT_EQ(got.con, "") << c.what;
    }
}

TEST(Listing, ImagesOverOneMegabyteUseTheSameFormulas) {
    const std::uint32_t S = 0x200000;
    ImageBuilder b(S);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    LayoutWords w = Words(0x7001, 0xE000);
    // The record again lies in the last 128 KB, here from 0x1E0000, and the expected space follows
    // from that base and not from the image size alone.
    b.Layout(S - 0x20000 + 0x100, w);
    b.Chain(0x10000, {StoredMember("a.rom", 0x4012, Pattern(0x10)), StoredMember("b.rom", 0x4013, Pattern(0x10))});
    Listed got = RunListing(b.bytes());
    EXPECT_EQ(MemberRows(got.out), 2);
    // AreaEnd = WindowBase + 0xE000 = 0x1EE000, SystemBiosStart 0.
    EXPECT_EQ(TotalLine(got.out, "Total compress code space  = "), "1EE000h(1976.00K)");
}

}  // namespace
}  // namespace modfuse
