/*
 * Checks how the four-byte signature of a logo bitmap is worked out from a BIOS image. The first
 * tests give single bitmaps and single modules to the functions that read a signature from them;
 * the later ones build whole images and run FindLogoSignature. That search prefers the first logo
 * member that reads as a bitmap, then the compare in the system module, then TVBM. It also reports
 * whether a logo brings colours of its own or uses 256 colours. Modules and members carry
 * different signatures, so the value found shows where it came from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lzh/archive.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "payload/vga_palette.h"
#include "platform/console.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/logo_fixtures.h"

namespace modfuse {
namespace {

using testing::ImageBuilder;
using testing::MakeImage;
using testing::MemberBytes;
using testing::Pattern;
using testing::StoredMember;
using testing::Logo;
using testing::Module;
using testing::Packed;
using testing::Text;


// Braces refuse the implicit narrowing from char, hence the casts, which also keep bytes such as
// 0xFE intact. Four characters are read without a length check, so shorter text must not be
// passed.
LogoSignatureBytes Sig(const char* s) {
    return {std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])};
}

TEST(SignatureOfLogoBitmap, StructureDecides) {
    // 21 pixels: 16-colour rows of 12 bytes (markers at 8 + 3 * 12 = 44),
    // 256-colour rows of 24 bytes (marker at 80).
    struct Case {
        // The colour marker must stand exactly where width and height put it. Height 4 in place of
        // 3 moves the expected place from 44 to 8 + 4 * 12 = 56, and 25 pixels need more than 12
        // bytes a row. Bytes after the colour block are accepted, a block that is cut short is
        // not.
        const char* what;
        Bytes logo;
        std::optional<LogoSignatureBytes> want;
    };
    // edit takes the bytes by value, so sixteen and wide stay unchanged from case to case.
    auto edit = [](Bytes b, auto f) { f(b); return b; };
    Bytes sixteen = Logo("Q7BM", 21, 3, true), wide = Logo("Q7BM", 21, 3, false);
    Case cases[] = {
        {"16 colours", sixteen, Sig("Q7BM")},
        {"256 colours", wide, Sig("Q7BM")},
        {"the usual TVBM", Logo("TVBM", 640, 2, false), Sig("TVBM")},
        {"bytes after the colour block", edit(sixteen, [](Bytes& b) { b.push_back(1); }), Sig("Q7BM")},
        {"marker letters in lower case", edit(sixteen, [](Bytes& b) { std::memcpy(&b[44], "rgb ", 4); }), Sig("Q7BM")},
        {"no BM", Logo("Q7BX", 21, 3, true), std::nullopt},
        {"width 0", edit(sixteen, [](Bytes& b) { PutU16(&b[4], 0); }), std::nullopt},
        {"height 0", edit(sixteen, [](Bytes& b) { PutU16(&b[6], 0); }), std::nullopt},
        {"height one row too many", edit(sixteen, [](Bytes& b) { PutU16(&b[6], 4); }), std::nullopt},
        {"width of another row size", edit(sixteen, [](Bytes& b) { PutU16(&b[4], 25); }), std::nullopt},
        {"marker without its blank", edit(sixteen, [](Bytes& b) { b[47] = '_'; }), std::nullopt},
        {"16-colour block cut", edit(sixteen, [](Bytes& b) { b.pop_back(); }), std::nullopt},
        {"256-colour block cut", edit(wide, [](Bytes& b) { b.resize(b.size() - 3); }), std::nullopt},
        {"head only", Bytes(sixteen.begin(), sixteen.begin() + 8), std::nullopt},
        {"three bytes", Text("QBM"), std::nullopt},
        {"nothing", Bytes(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SignatureOfLogoBitmap(c.logo), c.want) << c.what;
}

TEST(SignatureOfLogoBitmap, LayoutOfEitherDepth) {
    auto sixteen = ReadLogoBitmapLayout(Logo("Q7BM", 21, 3, true));
    ASSERT_TRUE(sixteen);
    EXPECT_TRUE(sixteen->Sixteen);
    EXPECT_EQ(sixteen->RowBytes, 12u);
    // The marker at 44 takes four bytes, so the colours begin at 48.
    EXPECT_EQ(sixteen->ColoursAt(), 48u);
    auto wide = ReadLogoBitmapLayout(Logo("Q7BM", 21, 3, false));
    ASSERT_TRUE(wide);
    EXPECT_FALSE(wide->Sixteen);
    EXPECT_EQ(wide->Colours(), 256u);
    EXPECT_EQ(wide->MarkerAt, 80u);
}

TEST(SignatureCheckedBySystemBios, FirstCompareWithBm) {
    struct Case {
        // Compares with a value not ending in BM, or with another offset, are passed over; of
        // those left, the one at the lowest address counts. 0x1FF7 is the last place where a whole
        // compare fits: one byte further on, the fourth byte of its value would lie outside the
        // module.
        const char* what;
        Bytes module;
        std::optional<LogoSignatureBytes> want;
    };
    Bytes otherOffset = Module({{0x100, "Q7BM"}});
    // Byte 3 of the compare is the low byte of the offset it reads. The signature sits at offset 0
    // of a logo, so a compare at 2 says nothing about it, even with a value ending in BM.
    otherOffset[0x100 + 3] = 0x02;  // compares the dword at offset 2
    // The literal with 0xFE is split before BM because B is a hex digit and would otherwise become
    // part of the escape.
    Case cases[] = {
        {"one compare", Module({{0x345, "Q7BM"}}), Sig("Q7BM")},
        {"any two bytes before BM", Module({{0x10, "\x01\xFE" "BM"}}), LogoSignatureBytes{1, 0xFE, 'B', 'M'}},
        {"no compare", Module({}), std::nullopt},
        {"a non-BM compare comes first", Module({{0x100, "Q7XX"}, {0x800, "ZZBM"}}), Sig("ZZBM")},
        {"two BM compares", Module({{0x100, "AABM"}, {0x800, "ZZBM"}}), Sig("AABM")},
        {"only a non-BM compare", Module({{0x100, "Q7BX"}}), std::nullopt},
        {"compare of another offset", otherOffset, std::nullopt},
        {"immediate cut by the module's end", Module({{0x1FF8, "Q7B"}}), std::nullopt},
        {"compare at the very end", Module({{0x1FF7, "Q7BM"}}), Sig("Q7BM")},
    };
    for (const Case& c : cases) EXPECT_EQ(SignatureCheckedBySystemBios(c.module), c.want) << c.what;
}

Bytes EnergyCells() { return testing::FileBytes(std::string(MODFUSE_TEST_DATA) + "/epa-cell/energy_17x6.bin"); }

// Puts the module and the members, in the given order, into an image. The chain start is checked
// here because a chain found elsewhere could let a case end at the module or the fallback for the
// wrong reason.
BiosImage Image(const Bytes& module, const std::vector<Bytes>& members) {
    BiosImage image = MakeImage(testing::LogoImage(module, members));
    EXPECT_EQ(image.ChainStart, 0x10000u);
    return image;
}

TEST(FindLogoSignature, SourcesInOrder) {
    const Bytes checks = Module({{0x400, "ZZBM"}});
    const Bytes plain = Module({});
    const Bytes vga = Pattern(0x800, 3);
    struct Case {
        // The member's type decides whether it is asked: 0x4000 and 0x4002 count, while 0x4001 is
        // ignored even with a valid bitmap inside. A member of the right type without bitmap
        // structure is passed over, and the module is asked next.
        const char* what;
        Bytes module;
        std::vector<Bytes> members;
        LogoSignatureBytes want;
        LogoSignature::Source from;
    };
    Case cases[] = {
        {"logo member before the module",
         checks, {StoredMember("vga.rom", 0x4080, vga), Packed(Logo("Q7BM", 64, 10, true), "logo.bmp", "4000:0")},
         Sig("Q7BM"), LogoSignature::kLogoMember},
        {"a bitmap EPA picture counts", checks, {StoredMember("epa.bmp", 0x4002, Logo("E1BM", 32, 4, true))},
         Sig("E1BM"), LogoSignature::kLogoMember},
        {"the first logo member wins", plain,
         {StoredMember("epa.bmp", 0x4002, Logo("E1BM", 32, 4, true)), StoredMember("logo.bmp", 0x4000, Logo("Q7BM", 8, 1, true))},
         Sig("E1BM"), LogoSignature::kLogoMember},
        {"module compare", checks, {StoredMember("vga.rom", 0x4080, vga)}, Sig("ZZBM"), LogoSignature::kSystemBios},
        {"a logo of another type does not count", checks, {StoredMember("x.bmp", 0x4001, Logo("Q7BM", 8, 1, true))},
         Sig("ZZBM"), LogoSignature::kSystemBios},
        {"logo member without structure", checks, {StoredMember("logo.bmp", 0x4000, Pattern(0x300, 5))}, Sig("ZZBM"),
         LogoSignature::kSystemBios},
        {"neither", plain, {StoredMember("vga.rom", 0x4080, vga)}, Sig("TVBM"), LogoSignature::kFallback},
        {"empty chain", plain, {}, Sig("TVBM"), LogoSignature::kFallback},
    };
    for (const Case& c : cases) {
        LogoSignature s = FindLogoSignature(Image(c.module, c.members));
        EXPECT_EQ(s.Bytes, c.want) << c.what;
        // The bytes alone cannot tell a TVBM that was found from the fallback, so the source is
        // checked as well.
        EXPECT_EQ(s.From, c.from) << c.what;
    }
}

TEST(FindLogoSignature, PalettesAndDepth) {
    const Bytes plain = Module({});
    Bytes ownColours = Logo("Q7BM", 16, 2, true);
    // One changed component in the last entry is enough to make the palette differ from the
    // standard one. Sizes and marker stay valid, so the bitmap is still accepted as a logo.
    ownColours[ownColours.size() - 1] = 0x20;  // white's red component
    Bytes wide = Logo("Q7BM", 640, 4, false);

    LogoSignature standard = FindLogoSignature(Image(plain, {StoredMember("logo.bmp", 0x4000, Logo("Q7BM", 16, 2, true))}));
    // A logo in the standard 16 colours has nothing of its own to load, so the flag stays off.
    EXPECT_FALSE(standard.LoadsPalettes);
    EXPECT_FALSE(standard.Has256ColourLogo);

    // The logo with colours of its own comes second: every logo member counts.
    LogoSignature loads = FindLogoSignature(
        Image(plain, {StoredMember("logo.bmp", 0x4000, Logo("Q7BM", 16, 2, true)), StoredMember("epa.bmp", 0x4002, ownColours)}));
    EXPECT_TRUE(loads.LoadsPalettes);
    EXPECT_EQ(loads.Bytes, Sig("Q7BM"));

    // A 256-colour block is not a 16-colour palette to compare.
    LogoSignature deep = FindLogoSignature(Image(plain, {Packed(wide, "logo.bmp", "4000:0")}));
    EXPECT_TRUE(deep.Has256ColourLogo);
    EXPECT_FALSE(deep.LoadsPalettes);
    EXPECT_EQ(deep.From, LogoSignature::kLogoMember);
}

TEST(FindLogoSignature, CellPictureBesideBitmapLogo) {
    // Boards of that generation hold the cell-form EPA picture and a bitmap
    // logo; the cell picture is not a bitmap and must not be taken as one.
    Bytes cells = EnergyCells();
    // 2 + 17 * 6 * 15 + 70 = 1602, the complete cell form. A truncated data file would be turned
    // down for its length and prove nothing here.
    ASSERT_EQ(cells.size(), 1602u);
    // The first usable logo member wins, so both orders matter: with the cells in front the search
    // must go on to the bitmap, and with them behind they must not disturb the result or its
    // flags.
    for (bool cellsFirst : {true, false}) {
        std::vector<Bytes> members = {Packed(cells, "epa.bin", "4002:0"), Packed(Logo("Q7BM", 136, 84, true), "logo.bmp", "4000:0")};
        if (!cellsFirst) std::swap(members[0], members[1]);
        LogoSignature s = FindLogoSignature(Image(Module({{0x10, "ZZBM"}}), members));
        EXPECT_EQ(s.Bytes, Sig("Q7BM")) << cellsFirst;
        EXPECT_EQ(s.From, LogoSignature::kLogoMember);
        EXPECT_FALSE(s.LoadsPalettes);
        EXPECT_FALSE(s.Has256ColourLogo);
    }
    // On its own the cell picture has a logo type but yields no signature, so the module's compare
    // is used.
    LogoSignature only = FindLogoSignature(Image(Module({{0x10, "ZZBM"}}), {Packed(cells, "epa.bin", "4002:0")}));
    EXPECT_EQ(only.From, LogoSignature::kSystemBios);
}

TEST(FindLogoSignature, MembersThatDoNotExpandAreAbsentAndSilent) {
    const Bytes logo = Logo("Q7BM", 16, 2, true);
    Bytes badSum = StoredMember("logo.bmp", 0x4000, logo);
    // Byte 1 of the header is its sum, and xor with a nonzero value is sure to change it.
    badSum[1] ^= 0x55;
    Bytes zeroSize = StoredMember("logo.bmp", 0x4000, logo);
    zeroSize[0] = 0;  // HeaderSize 0: the walk steps over 3 + PackedSize bytes
    struct Case {
        // Every member holds a valid logo, so expanding one would give kLogoMember; kSystemBios
        // shows that it was treated as absent. The size claims sit just past what is allowed: 16
        // MiB plus one byte, and one byte more than is stored.
        const char* what;
        Bytes member;
    } cases[] = {
        {"claims more than 16 MiB", MemberBytes("-lh0-", "logo.bmp", 0x4000, logo, (16u << 20) + 1)},
        {"unknown method", MemberBytes("-lh7-", "logo.bmp", 0x4000, logo, std::uint32_t(logo.size()))},
        {"stored data shorter than it claims", MemberBytes("-lh0-", "logo.bmp", 0x4000, logo, std::uint32_t(logo.size()) + 1)},
        {"header sum wrong", badSum},
        {"header size 0", zeroSize},
    };
    for (const Case& c : cases) {
        BiosImage image = Image(Module({{0x10, "ZZBM"}}), {c.member});
        // The image is built before the capture starts, so only what the search prints is
        // collected. The three outputs are joined for the check, since a message on any of them
        // would break the silence.
        BeginCapture();
        LogoSignature s = FindLogoSignature(image);
        CapturedOutput printed = EndCapture();
        EXPECT_EQ(s.From, LogoSignature::kSystemBios) << c.what;
        EXPECT_EQ(printed.out + printed.con + printed.err, "") << c.what;
    }
}

TEST(FindLogoSignature, ChainLeavingTheImage) {
    // A logo member whose PackedSize runs past the image is not expanded, and
    // the walk ends there.
    Bytes member = StoredMember("logo.bmp", 0x4000, Logo("Q7BM", 16, 2, true));
    // PackedSize takes bytes 7 to 10 of the header. 0x40000 is 256 KiB, counted from a chain that
    // already starts at 0x10000.
    PutU32(&member[7], 0x40000);
    // The module has no compare, so only the fallback remains once the member is dropped.
    LogoSignature s = FindLogoSignature(Image(Module({}), {member}));
    EXPECT_EQ(s.From, LogoSignature::kFallback);
}

}  // namespace
}  // namespace modfuse
