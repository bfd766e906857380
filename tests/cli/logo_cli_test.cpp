// Logos through the built binary, as the boards of an image check and draw
// them: the signature their System BIOS compares, the palette they draw with,
// the size and depth they take, and the character-cell EPA picture.
#include <gtest/gtest.h>

#include "cli/binary_dir_fixture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "image/layout.h"
#include "lzh/archive.h"
#include "payload/epa_cell.h"
#include "payload/vga_palette.h"
#include "payload/standard_bmp.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/logo_fixtures.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// A picture whose pixel (x, y) has the standard colour (x / 8 + y) % 16.
Pixels16 Stripes(int w, int h) {
    Pixels16 p = MakePixels16(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.At(x, y) = static_cast<std::uint8_t>((x / 8 + y) % 16);
    return p;
}

// A 256-colour BMP of w x h, every pixel index 1 (a grey ramp of colours).
Bytes Bmp256(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t stride = (w + 3) & ~3u;
    Bytes bmp(54 + 1024 + std::size_t(stride) * h, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    PutU32(&bmp[2], static_cast<std::uint32_t>(bmp.size()));
    PutU32(&bmp[10], 54 + 1024);
    PutU32(&bmp[14], 40);
    PutU32(&bmp[18], w);
    PutU32(&bmp[22], h);
    PutU16(&bmp[26], 1);
    PutU16(&bmp[28], 8);
    for (int i = 0; i < 256; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<std::uint8_t>(i);
    std::fill(bmp.begin() + 54 + 1024, bmp.end(), 1);
    return bmp;
}

// The colour indices of a 16-colour LogoBitmap, top row first.
Bytes PlanarIndices(const Bytes& logo) {
    const std::uint32_t w = ByteView(logo).u16or(4, 0), h = ByteView(logo).u16or(6, 0);
    const std::uint32_t plane = (w + 7) / 8;
    Bytes out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t v = 0;
            for (std::uint32_t bit = 0; bit < 4; ++bit)
                if (logo[8 + y * plane * 4 + bit * plane + x / 8] & (0x80 >> (x & 7))) v |= static_cast<std::uint8_t>(1u << bit);
            out.push_back(v);
        }
    return out;
}

class LogoCli : public BinaryDirTest {
protected:
    bool PartsReady() const override { return true; }
    // The expansion of the last member of this type word in the image file.
    std::optional<Bytes> Member(std::uint16_t typeWord) { return LastMemberData(dir_.file("image.bin"), typeWord); }
};

TEST_F(LogoCli, EveryNewLogoCarriesTheSignatureOfTheImage) {
    const Bytes vga = StoredMember("vga.rom", 0x4080, Pattern(0x800, 3));
    const std::string fallback = "shows no sign of bitmap logo support";
    struct Case {
        const char* what;
        Bytes module;
        std::vector<Bytes> members;
        const char* keyword;
        std::uint16_t type;
        const char* signature;
    };
    const Case cases[] = {
        {"from a logo member", Module({{0x400, "Q7BM"}}), {Packed(Logo("XYBM", 16, 2, true), "old.bmp", "4000:0")},
         "/epa", 0x4002, "XYBM"},
        {"from the System BIOS module", Module({{0x400, "Q7BM"}}), {vga}, "/logo", 0x4000, "Q7BM"},
        {"an OSB logo too", Module({{0x400, "Q7BM"}}), {vga}, "/OSB_LOGO", 0x4046, "Q7BM"},
        {"neither: the old signature", Module({}), {vga}, "/logo", 0x4000, "TVBM"},
    };
    Save("pic.bmp", StandardColourBmp(Stripes(64, 20)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("image.bin", LogoImage(c.module, c.members));
        RunResult r = Run({"image.bin", c.keyword, "pic.bmp", "/err"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::optional<Bytes> logo = Member(c.type);
        ASSERT_TRUE(logo);
        EXPECT_TRUE(ByteView(*logo).matches(0, c.signature, 4));
        EXPECT_EQ(r.err.find(fallback) != std::string::npos, std::string(c.signature) == "TVBM") << r.err;
    }
}

TEST_F(LogoCli, ThePaletteIsTheOneTheBoardsDrawWith) {
    const Pixels16 stripes = Stripes(64, 20);
    Bytes standard = StandardColourBmp(stripes);
    Bytes offColours = standard;  // every colour a little off the standard one
    for (int i = 0; i < 16; ++i) offColours[54 + 4 * i] ^= 0x03;
    Bytes ownPalette = Logo("XYBM", 16, 2, true);
    ownPalette.back() = 0x20;  // white's red component: the boards load palettes
    const Bytes plainImage = LogoImage(Module({}), {Packed(Logo("XYBM", 16, 2, true), "old.bmp", "4000:0")});
    const Bytes loadingImage = LogoImage(Module({}), {Packed(ownPalette, "old.bmp", "4000:0")});
    struct Case {
        const char* what;
        Bytes image, bmp;
        std::vector<std::string> extra;
        bool standardPalette;
        std::uint64_t changed;
    };
    const std::uint64_t all = 64 * 20;
    const Case cases[] = {
        {"standard palette keeps its indices", plainImage, standard, {}, true, 0},
        {"other colours go to the nearest standard ones", plainImage, offColours, {}, true, all},
        {"an image whose boards load palettes", loadingImage, standard, {}, false, 0},
        {"--logo-palette picture", plainImage, standard, {"--logo-palette", "picture"}, false, 0},
        {"--logo-palette standard", loadingImage, offColours, {"--logo-palette=standard"}, true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("image.bin", c.image);
        Save("pic.bmp", c.bmp);
        std::vector<std::string> args = {"image.bin", "/logo", "pic.bmp", "/err"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string line = std::string("Note: pic.bmp uses ") +
                                 (c.standardPalette ? "the standard VGA palette" : "the picture's own palette");
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        std::optional<Bytes> logo = Member(0x4000);
        ASSERT_TRUE(logo);
        if (c.standardPalette) {
            EXPECT_NE(r.err.find("; " + std::to_string(c.changed) + " pixels changed colour"), std::string::npos) << r.err;
            EXPECT_EQ(PlanarIndices(*logo), stripes.Indices);
            EXPECT_TRUE(IsStandardColourBlock(ByteView(*logo).sub(logo->size() - 48, 48)));
        }
    }
}

TEST_F(LogoCli, FullScreenLogosOfTheSizeAndDepthTheBoardsTake) {
    const Bytes plainImage = LogoImage(Module({{0x400, "Q7BM"}}), {});
    const Bytes deepImage = LogoImage(Module({}), {Packed(Logo("Q7BM", 640, 4, false), "old.bmp", "4000:0")});
    struct Case {
        const char* what;
        Bytes image, bmp;
        bool force;
        int exitCode;
        const char* message;  // expected in standard error
    };
    const Case cases[] = {
        // Real boards draw full-screen logos of up to 480 rows (many images hold a 640 x 480 one), so
        // 464 and 480 rows are taken; past 464 rows the note names the rows some boards write over.
        {"464 rows: taken without a note", plainImage, StandardColourBmp(Stripes(640, 464)), false, 0,
         "Note: pic.bmp uses the standard VGA palette"},
        {"480 rows: taken, with the note on rows 464-479", plainImage, StandardColourBmp(Stripes(640, 480)), false, 0,
         "Note: pic.bmp is 480 rows tall; some boards write their setup prompt over rows 464-479"},
        {"481 rows: refused with the size the boards take", plainImage, StandardColourBmp(Stripes(640, 481)), false, 1,
         "CAUTION: pic.bmp is 640 x 481 pixels; a full-screen logo takes 640 x 480 pixels at most; nothing added"},
        {"481 rows with --force", plainImage, StandardColourBmp(Stripes(640, 481)), true, 0, "is 481 rows tall"},
        // A 256-colour logo can hang a board at POST: where the image holds none, the picture is reduced to
        // 16 colours (before pictures of every kind were taken, it was refused).
        {"256 colours: reduced to 16", plainImage, Bmp256(320, 200), false, 0,
         "was reduced to the 16 standard colours"},
        {"256 colours with --force", plainImage, Bmp256(320, 200), true, 0, "uses the picture's own palette"},
        {"256 colours where the image has such a logo", deepImage, Bmp256(320, 200), false, 0,
         "uses the picture's own palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save("image.bin", c.image);
        Save("pic.bmp", c.bmp);
        std::vector<std::string> args = {"image.bin", "/logo", "pic.bmp", "/err"};
        if (c.force) args.push_back("--force");
        RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(dir_.file("image.bin"), after));
        EXPECT_EQ(after == c.image, c.exitCode != 0);
    }
}

TEST_F(LogoCli, TheCharacterCellEpaPictureKeepsItsGridAndTrailer) {
    const Bytes real = FileBytes(DataPath("epa-cell/energy_17x6.bin"));
    CellPicture cells;
    ASSERT_TRUE(ParseCellPicture(ByteView(real), cells));
    Bytes member = real;
    for (std::size_t i = member.size() - kCellTrailerBytes; i < member.size(); ++i) member[i] = static_cast<std::uint8_t>(i);
    const Bytes image = LogoImage(Module({{0x10, "ZZBM"}}), {Packed(member, "epa.bin", "4002:0"),
                                                             Packed(Logo("Q7BM", 136, 84, true), "logo.bmp", "4000:0")});
    Save("image.bin", image);
    Save("energy.bmp", CellPictureToBmp(cells));

    RunResult r = Run({"image.bin", "/epa", "energy.bmp", "/err"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("character-cell form of the EPA picture (17 x 6 cells); 0 pixels took the nearest standard "
                         "colour, 0 cells lost colours"),
              std::string::npos)
        << r.err;
    std::optional<Bytes> added = Member(0x4002);
    ASSERT_TRUE(added);
    CellPicture back;
    ASSERT_TRUE(ParseCellPicture(ByteView(*added), back));
    EXPECT_EQ(back.Columns, 17);
    EXPECT_EQ(back.Rows, 6);
    EXPECT_EQ(back.Glyphs, cells.Glyphs);
    EXPECT_TRUE(std::equal(back.Trailer.begin(), back.Trailer.end(), member.end() - kCellTrailerBytes));
    // A cell whose glyph is empty or full shows one colour only: the other
    // one is unseen and cannot come back from a picture.
    for (int i = 0; i < 17 * 6; ++i) {
        const auto glyph = cells.Glyphs.begin() + i * kCellHeight;
        const bool plain = std::all_of(glyph, glyph + kCellHeight, [](std::uint8_t g) { return g == 0; }) ||
                           std::all_of(glyph, glyph + kCellHeight, [](std::uint8_t g) { return g == 0xFF; });
        if (!plain) {
            EXPECT_EQ(back.Attributes[static_cast<std::size_t>(i)], cells.Attributes[static_cast<std::size_t>(i)]) << i;
        }
    }

    // Extract gives the picture back as a 16-colour BMP of the grid's size.
    RunResult extracted = Run({"image.bin", "/epa", "extract", "--name", "back.bmp", "/err"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(FileBytes(dir_.file("back.bmp")), CellPictureToBmp(back));

    // A picture larger than the grid is refused with the size that fits.
    Save("big.bmp", StandardColourBmp(Stripes(200, 84)));
    RunResult big = Run({"image.bin", "/epa1", "big.bmp", "/err"});
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_NE(big.err.find("is a grid of 17 x 6 character cells, which holds 136 x 84 pixels at most"), std::string::npos)
        << big.err;
    // --epa-form bitmap overrides the image's form.
    RunResult bitmap = Run({"image.bin", "/epa", "energy.bmp", "--epa-form", "bitmap", "/err"});
    ASSERT_EQ(bitmap.exitCode, 0) << bitmap.err;
    std::optional<Bytes> asBitmap = Member(0x4002);
    ASSERT_TRUE(asBitmap);
    EXPECT_TRUE(ByteView(*asBitmap).matches(0, "Q7BM", 4));
}

}  // namespace
}  // namespace modfuse::testing
