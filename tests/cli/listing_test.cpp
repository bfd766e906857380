/*
 * Runs ListComponents in the test process on images built in memory and checks the text it prints.
 * RunListing is the path the tests share: it wraps the bytes in a BiosImage, captures the three
 * output channels around the call and checks that the image was not modified. The golden suite
 * compares the start of the output with stored text files, while the other tests count member rows
 * or pick out single totals. Their expected figures follow from where the builder puts the members
 * and the layout record, so moving either one means working out the numbers again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "cli/driver_state.h"
#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "cli/listing.h"
#include "support/image_builder.h"
#include "support/listing_fixtures.h"

namespace modfuse {
namespace {

using testing::ImageBuilder;
using testing::LayoutWords;
using testing::MakeImage;
using testing::MemberBytes;
using testing::Pattern;
using testing::StoredMember;

constexpr std::uint32_t k256K = 0x40000;

LayoutWords Words(std::uint16_t w8, std::uint16_t w12) { return testing::PageWords(w8, w12); }
ImageBuilder BaseImage() { return testing::ListingBaseImage(); }
// The packed and original sizes are given separately, so a test can claim an original size that
// has nothing to do with the data present.
Bytes Lh5(const std::string& name, std::uint16_t type, std::size_t packed, std::uint32_t original) {
    return testing::FakeLh5Member(name, type, packed, original);
}

// The captured text by channel; notes about the image arrive in con, apart from the listing in
// out.
struct Listed {
    std::string out, con, err;
};

// The name goes both to the image and to the driver state. BeginCapture and EndCapture must
// enclose the call as a pair.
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

class ListingGolden : public ::testing::TestWithParam<testing::ListingFixture> {};

TEST_P(ListingGolden, MatchesHandWrittenText) {
    Listed got = RunListing(GetParam().build());
    std::string expected = ReadExpected(GetParam().file);
    // Must be an ASSERT: with output shorter than the expected text, the second substr below would
    // start past the end and throw.
    ASSERT_GE(got.out.size(), expected.size()) << got.out;
    EXPECT_EQ(got.out.substr(0, expected.size()), expected);
    std::string rest = got.out.substr(expected.size());
    EXPECT_TRUE(rest.empty() || rest.rfind(testing::kMicrocodeTitle, 0) == 0) << rest;
    // Stray bytes after the last member get their note on the console channel.
    if (std::string(GetParam().file) == "garbage_end.txt")
        EXPECT_EQ(got.con.rfind("Note: test.bin holds bytes at ", 0), 0u) << got.con;
    else
        EXPECT_EQ(got.con, "");
    EXPECT_EQ(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, ListingGolden, ::testing::ValuesIn(testing::ListingFixtures()),
                         [](const ::testing::TestParamInfo<testing::ListingFixture>& info) {
                             // GoogleTest wants distinct names without punctuation:
                             // "garbage_end.txt" becomes "garbageend". Two fixture files must
                             // therefore differ in more than underscores or extension.
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

// Member rows, the System BIOS row (numbered 0) not counted.
int MemberRows(const std::string& out) {
    // Matches a space, a space or digit, a digit and ". ", as in "  1. " or " 12. ". Row 0 fits
    // this pattern too, so the loop excludes it separately.
    static const std::regex row("^ [ 0-9][0-9]\\. ");
    int rows = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // A last line without a line break is still examined; start then passes the end and the
        // loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (std::regex_search(line, row) && line.rfind("  0. ", 0) != 0) ++rows;
        start = end + 1;
    }
    return rows;
}

// Returns what follows the label up to the line break, or an empty string if the label is absent.
// The label must repeat the listing's spacing exactly, including the two spaces before "=" in the
// code space line.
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
        // Solves the extent, header + data + 3, for the data size. For a next member at 2DFC0h the
        // data is 1DFA3h bytes, since 10000h + 1Ah + 1DFA3h + 3 = 2DFC0h.
        std::uint32_t data = c.next - 0x10000 - 26 - 3;  // one-character name: HeaderSize 26
        b.Member(0x10000, StoredMember("a", 0x4012, Pattern(data)));
        b.Member(c.next, StoredMember("b", 0x4013, Pattern(16)));
        Listed got = RunListing(b.bytes());
        EXPECT_EQ(MemberRows(got.out), c.rows) << std::hex << c.next;
    }
}

// The row and the note are checked independently: the note follows the signature after the marker,
// the row follows the member itself. So either can appear without the other.
TEST(Listing, BootBlockRowAndNote) {
    struct Case {
        const char* what;
        std::uint32_t original;
        std::uint16_t w0;
        bool signatureAfter;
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
        // Stored low byte first, AA55h puts 55h AAh 16 bytes after the start of the marker.
        if (c.signatureAfter) b.PutU16(0x30110, 0xAA55);
        // The marker's word counts from the last 64 KB: 2000h puts the member at 32000h, while
        // FFF0h leaves it 16 bytes before the end of the image, too few for its header.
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
    // The shortfall is 1023h, or 4131 bytes (4.03K), so the wrapped value prints as 4194304K -
    // 4.03K.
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
             // PackedSize sits 7 bytes into a member header. The second member now claims far more
             // than the image holds, yet it is still listed before the walk ends.
             b.PutU32(p + 7, 0x7FFFFFF0);
             return b.bytes();
         },
         2},
        {"PackedSize that wraps the extent",
         [] {
             ImageBuilder b = BaseImage();
             b.Member(0x10000, StoredMember("a.rom", 0x4012, Pattern(0x10)));
             // In 32 bits the extent 30 + FFFFFFFEh + 3 wraps to 31, so the next position falls
             // inside this same member, where no header may be found.
             b.PutU32(0x10000 + 7, 0xFFFFFFFE);
             return b.bytes();
         },
         1},
        {"first member at the very end of the image, name cut",
         [] {
             // The System BIOS module's size puts the chain 40 bytes below the end.
             ImageBuilder b(0x20000);
             // 37 is the module's header with its 12-character name. The chain then starts at
             // 1FFD8h, where 40 bytes can't hold a 200-character name.
             b.SystemBios(0, 0x20000 - 40 - 37 - 4, "original.bin");
             b.Member(0x20000 - 40, StoredMember(std::string(200, 'x'), 0x4012, Pattern(4)));
             return b.bytes();
         },
         1},
        {"header cut before its PackedSize",
         [] {
             ImageBuilder b(0x20000);
             b.SystemBios(0, 0x20000 - 9 - 37 - 4, "original.bin");
             // The header would start 9 bytes before the end. Its method text fits, but just two
             // of the four PackedSize bytes remain, so it can't count as a member.
             b.PutText(0x20000 - 7, "-lh5-");
             return b.bytes();
         },
         0},
        {"marker in the image's last bytes",
         [] {
             ImageBuilder b = BaseImage();
             // The six characters leave one byte after them, so the layout words would lie past
             // the end.
             b.PutText(k256K - 7, "*BBSS*");
             b.Fill(0x2F010, 6, 0);  // no other marker
             return b.bytes();
         },
         0},
        {"System BIOS size beyond 32 bits on a large image",
         [] {
             ImageBuilder b(0x80000);
             b.SystemBios(0, 0x100);
             // Overwrites the PackedSize of the System BIOS module itself, so the chain start
             // derived from it no longer leads to the member at 10000h.
             b.PutU32(7, 0xFFFFFFF0);
             b.Member(0x10000, StoredMember("a.rom", 0x4012, Pattern(0x10)));
             return b.bytes();
         },
         0},
        {"NcpuTail size larger than the image",
         [] {
             ImageBuilder b = BaseImage();
             b.NcpuTail(0x2E000, Pattern(0x10));
             // The 32-byte tail ends at 2E000h and its size field is at byte 8, hence 2E000h - 24.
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
        // Remain belongs to the closing totals, so finding it shows that the listing got past the
        // damaged part.
        EXPECT_NE(got.out.find("  Remain compress code space = "), std::string::npos) << c.what;
        // Only notes may follow: of a missing layout record, of stray bytes.
        for (std::size_t at = 0; at < got.con.size(); at = got.con.find('\n', at) + 1)
            EXPECT_EQ(got.con.compare(at, 6, "Note: "), 0) << c.what << "\n" << got.con;
    }
}

TEST(Listing, ImagesOverOneMegabyteUseTheSameFormulas) {
    // On a 2 MB image the layout offsets count from the last 128 KB, which start at 1E0000h;
    // adding E000h gives the area end checked below.
    const std::uint32_t S = 0x200000;
    ImageBuilder b(S);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    LayoutWords w = Words(0x7001, 0xE000);
    b.Layout(S - 0x20000 + 0x100, w);
    b.Chain(0x10000, {StoredMember("a.rom", 0x4012, Pattern(0x10)), StoredMember("b.rom", 0x4013, Pattern(0x10))});
    Listed got = RunListing(b.bytes());
    EXPECT_EQ(MemberRows(got.out), 2);
    // AreaEnd = WindowBase + 0xE000 = 0x1EE000, SystemBiosStart 0.
    EXPECT_EQ(TotalLine(got.out, "Total compress code space  = "), "1EE000h(1976.00K)");
}

}  // namespace
}  // namespace modfuse
