/*
 * Checks the text-cell picture format and its conversions to a 16-colour BMP, to pixels and back.
 * A member is parsed into a CellPicture, which can be encoded to bytes again, written as a BMP or
 * rendered to Pixels16; PixelsToCells goes the other way and rebuilds attributes and glyphs. The
 * trailer does not show in pixels, so it has to be handed to that conversion separately. One test
 * uses a picture from the test data, the others build their grids or pixels in code and cover
 * sizes, colour reduction, centring and refusals.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "payload/epa_cell.h"
#include "payload/standard_bmp.h"
#include "payload/vga_palette.h"
#include "payload_fixtures.h"
#include "support/file_bytes.h"
#include "support/image_builder.h"

namespace modfuse {
namespace {

using testing::Pattern;

Bytes EnergyCells() { return testing::FileBytes(std::string(MODFUSE_TEST_DATA) + "/epa-cell/energy_17x6.bin"); }

// Glyph bytes lie cell after cell, 14 to a cell and one for each 8-pixel line, so cell 3 starts at
// byte 42. If all of them are 0x00 or all 0xFF, just one of the cell's two colours is drawn.
bool SameGlyphBits(const CellPicture& p, std::size_t cell, std::uint8_t bits) {
    for (int line = 0; line < kCellHeight; ++line)
        if (p.Glyphs[cell * kCellHeight + line] != bits) return false;
    return true;
}

// The colours that appear in pixel rows [top, bottom).
std::set<int> ColoursInRows(const Pixels16& p, int top, int bottom) {
    std::set<int> seen;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < p.Width; ++x) seen.insert(p.At(x, y));
    return seen;
}

TEST(CellPicture, RealPictureThroughBmpAndBack) {
    const Bytes member = EnergyCells();
    CellPicture cells;
    ASSERT_TRUE(ParseCellPicture(member, cells));
    ASSERT_EQ(cells.Columns, 17);
    ASSERT_EQ(cells.Rows, 6);
    // Encoding before any pixel work shows that parsing keeps every byte, trailer included, so a
    // later difference must come from the conversions.
    EXPECT_EQ(EncodeCellPicture(cells), member);

    const Bytes bmp = CellPictureToBmp(cells);
    ASSERT_FALSE(bmp.empty());
    ByteView v(bmp);
    // These offsets hold width, height and bits per pixel: 17 columns of 8 pixels give 136, 6 rows
    // of 14 give 84.
    EXPECT_EQ(v.u32or(18, 0), 136u);
    EXPECT_EQ(v.u32or(22, 0), 84u);  // positive: bottom-up rows
    EXPECT_EQ(v.u16or(28, 0), 4);

    // What the picture shows, read from the BMP by the test's own reader:
    // the mark in yellow on black in the upper five cell rows, the line of
    // text in light green on black in the last.
    const Pixels16 shown = RenderCells(cells);
    // Steps of 5 sample each row thinly but still reach all eight columns of a glyph, since 5 and
    // 8 share no factor: x = 0, 5, 10, 15 fall on glyph columns 0, 5, 2, 7.
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 136; x += 5) {
            const Rgb& c = StandardColours()[shown.At(x, y)];
            ASSERT_EQ(testing::BmpColourAt(bmp, x, y), (testing::Colour{c.B, c.G, c.R, 0})) << x << "," << y;
        }
    // Cell rows are 14 pixels high, so the sixth begins at 70 and the halves meet at 42, after
    // three cell rows. The lower half takes in part of the mark as well as the text, hence its
    // three colours.
    EXPECT_EQ(ColoursInRows(shown, 0, 70), (std::set<int>{0, 14}));
    EXPECT_EQ(ColoursInRows(shown, 70, 84), (std::set<int>{0, 10}));
    EXPECT_EQ(ColoursInRows(shown, 0, 42), (std::set<int>{0, 14}));   // upper half
    EXPECT_EQ(ColoursInRows(shown, 42, 84), (std::set<int>{0, 10, 14}));

    StandardBmpRead read = ReadStandardColourBmp(bmp);
    ASSERT_EQ(read.Result, StandardBmpRead::kRead);
    // With no pixel changed and equal indices, the conversion below starts from exactly what the
    // cells showed.
    EXPECT_EQ(read.ChangedPixels, 0u);
    EXPECT_EQ(read.Pixels.Indices, shown.Indices);

    // The BMP carries no trailer, so the parsed one is passed in; without it the encoded bytes
    // could not match the member.
    CellConversion back = PixelsToCells(read.Pixels, 17, 6, cells.Trailer);
    ASSERT_EQ(back.Result, CellConversion::kConverted);
    EXPECT_EQ(back.CellsReduced, 0);
    const Bytes again = EncodeCellPicture(back.Picture);
    ASSERT_EQ(again.size(), member.size());

    // Only the attributes of cells with an empty or full glyph may differ:
    // their unseen colour is not in the picture.
    int blind = 0;
    for (std::size_t i = 0; i < member.size(); ++i) {
        // Attributes follow the column and row bytes, so byte i belongs to cell i - 2, up to 17 *
        // 6 = 102 cells. For i below 2 the unsigned subtraction wraps to a huge number; attribute
        // is then false, which keeps SameGlyphBits from indexing with it.
        std::size_t cell = i - 2;
        bool attribute = i >= 2 && cell < 102;
        if (attribute && (SameGlyphBits(cells, cell, 0x00) || SameGlyphBits(cells, cell, 0xFF))) {
            ++blind;
            EXPECT_EQ(again[i], 0x00) << "an all-black cell is black on black, cell " << cell;
            continue;
        }
        EXPECT_EQ(again[i], member[i]) << "byte " << i;
    }
    // Pinning the count keeps the exception above from growing unnoticed and excusing cells whose
    // attribute should match.
    EXPECT_EQ(blind, 27);  // the empty cells around and inside the mark
}

// A grid built from the layout: every cell of colours fg above bg and a glyph
// that is neither empty nor full, so that the picture shows both.
Bytes BuiltGrid(int columns, int rows) {
    Bytes b = {static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(rows)};
    const int cells = columns * rows;
    for (int i = 0; i < cells; ++i) {
        // bg runs from 0 to 14, so 15 - bg is at least 1 and fg stays within bg + 1 to 15. Cell 16
        // gets bg 1 and fg 1 + 1 + 1 % 14 = 3, attribute 0x13. fg has to be the higher number
        // because the conversion back puts the lower colour in the background; otherwise the bytes
        // would not round-trip.
        int bg = i % 15, fg = bg + 1 + (i / 15) % (15 - bg);
        b.push_back(static_cast<std::uint8_t>(bg << 4 | fg));
    }
    Bytes glyphs = Pattern(std::size_t(cells) * kCellHeight, 9);
    for (int i = 0; i < cells; ++i) glyphs[std::size_t(i) * kCellHeight] = 0x81;  // both colours appear
    b.insert(b.end(), glyphs.begin(), glyphs.end());
    Bytes trailer = Pattern(kCellTrailerBytes, 4);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

TEST(CellPicture, OtherRealGridsRoundTrip) {
    // A cell takes one attribute and 14 glyph bytes, so the size is 2 + cells * 15 + 70: for 17 x
    // 2 that is 2 + 510 + 70 = 582.
    for (auto [columns, rows, size] : {std::tuple{17, 2, 582u}, std::tuple{17, 9, 2367u}, std::tuple{1, 1, 87u}}) {
        Bytes member = BuiltGrid(columns, rows);
        ASSERT_EQ(member.size(), size);
        ASSERT_EQ(CellPictureSize(columns, rows), size);
        CellPicture cells;
        ASSERT_TRUE(ParseCellPicture(member, cells)) << columns << "x" << rows;
        EXPECT_EQ(EncodeCellPicture(cells), member);
        Pixels16 shown = RenderCells(cells);
        EXPECT_EQ(shown.Width, columns * 8);
        EXPECT_EQ(shown.Height, rows * 14);
        CellConversion back = PixelsToCells(shown, columns, rows, cells.Trailer);
        ASSERT_EQ(back.Result, CellConversion::kConverted);
        EXPECT_EQ(EncodeCellPicture(back.Picture), member) << columns << "x" << rows;
    }
}

TEST(CellPicture, OnlyExactSizesParse) {
    const Bytes good = BuiltGrid(17, 2);
    auto edit = [](Bytes b, auto f) { f(b); return b; };
    // The length must be the one that the first two bytes call for: with rows set to 3 it would be
    // 837, while 582 bytes are there. The empty grid does have the matching length 2 + 0 + 70 =
    // 72, so it shows that a zero dimension is refused for itself.
    struct Case {
        const char* what;
        Bytes member;
    } cases[] = {
        {"one byte more", edit(good, [](Bytes& b) { b.push_back(0); })},
        {"one byte less", edit(good, [](Bytes& b) { b.pop_back(); })},
        {"rows byte says 3", edit(good, [](Bytes& b) { b[1] = 3; })},
        {"no columns", edit(good, [](Bytes& b) { b[0] = 0; })},
        {"no rows", Bytes{17, 0, 0, 0}},
        {"an empty grid with its trailer", Bytes(72, 0)},
        {"one byte", Bytes{1}},
        {"nothing", Bytes()},
    };
    for (const Case& c : cases) {
        CellPicture cells;
        EXPECT_FALSE(ParseCellPicture(c.member, cells)) << c.what;
    }

    CellPicture cells;
    ASSERT_TRUE(ParseCellPicture(good, cells));
    // A CellPicture can be changed after parsing, so the writers have to check its parts again; an
    // incomplete one gives an empty result, not a partial one.
    CellPicture shortTrailer = cells;
    shortTrailer.Trailer.pop_back();
    EXPECT_TRUE(EncodeCellPicture(shortTrailer).empty());
    EXPECT_TRUE(RenderCells(shortTrailer).Indices.empty());
    CellPicture missingGlyph = cells;
    missingGlyph.Glyphs.resize(missingGlyph.Glyphs.size() - 1);
    EXPECT_TRUE(EncodeCellPicture(missingGlyph).empty());
    EXPECT_TRUE(CellPictureToBmp(missingGlyph).empty());
}

TEST(CellConversion, CellsWithMoreThanTwoColours) {
    // One cell per case, filled in reading order with `count` pixels of each
    // colour; `becomes` gives the colour each one is drawn in afterwards.
    struct Case {
        // The two most frequent colours stay, and the lower number goes to the high, background
        // half whatever the counts: 15 on 100 pixels and 0 on 12 still give 0x0F. With counts of
        // 50, 31 and 31 the lower of the tied colours is kept. The rest move to the nearer of the
        // two, or to the background at equal distance.
        const char* what;
        std::vector<std::pair<int, int>> fill;  // colour, pixels (112 in all)
        std::uint8_t attribute;
        std::vector<std::pair<int, int>> becomes;
        bool reduced;
    } cases[] = {
        {"light blue goes to blue", {{1, 60}, {14, 40}, {9, 12}}, 0x1E, {{1, 1}, {14, 14}, {9, 1}}, true},
        {"equal counts keep the lower colour", {{12, 50}, {3, 31}, {5, 31}}, 0x3C, {{12, 12}, {3, 3}, {5, 12}}, true},
        {"equally near: the background", {{2, 50}, {1, 50}, {0, 12}}, 0x12, {{2, 2}, {1, 1}, {0, 1}}, true},
        {"many colours", {{4, 40}, {6, 30}, {0, 14}, {8, 14}, {15, 14}}, 0x46, {{4, 4}, {6, 6}, {0, 4}, {8, 6}, {15, 6}}, true},
        {"two colours stay", {{15, 100}, {0, 12}}, 0x0F, {{15, 15}, {0, 0}}, false},
        {"half and half", {{15, 56}, {0, 56}}, 0x0F, {{15, 15}, {0, 0}}, false},
        {"one colour", {{7, 112}}, 0x77, {{7, 7}}, false},
    };
    const int n = static_cast<int>(std::size(cases));
    Pixels16 in = MakePixels16(n * 8, 14);
    // The cells lie side by side, so a slip in cell addressing shows up as a neighbour's colours.
    // Pixel k = 13 of cell 2 lands at x = 2 * 8 + 5 = 21, y = 1.
    for (int i = 0; i < n; ++i) {
        int k = 0;
        for (auto [colour, count] : cases[i].fill)
            for (int j = 0; j < count; ++j, ++k) in.At(i * 8 + k % 8, k / 8) = static_cast<std::uint8_t>(colour);
        ASSERT_EQ(k, 112) << cases[i].what;
    }
    CellConversion r = PixelsToCells(in, n, 1, Bytes(kCellTrailerBytes, 0x5A));
    ASSERT_EQ(r.Result, CellConversion::kConverted);
    // The first four cases hold more than two colours; cells with one or two do not count as
    // reduced.
    EXPECT_EQ(r.CellsReduced, 4);
    EXPECT_EQ(r.Picture.Trailer, Bytes(kCellTrailerBytes, 0x5A));
    Pixels16 out = RenderCells(r.Picture);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(r.Picture.Attributes[i], c.attribute) << c.what;
        for (int k = 0; k < 112; ++k) {
            int x = i * 8 + k % 8, y = k / 8;
            // -1 is no colour index, so a colour left out of becomes fails the comparison below.
            int want = -1;
            for (auto [from, to] : c.becomes)
                if (from == in.At(x, y)) want = to;
            ASSERT_EQ(out.At(x, y), want) << c.what << ", pixel " << k;
        }
    }
    EXPECT_TRUE(SameGlyphBits(r.Picture, n - 1, 0x00)) << "a one-colour cell has an empty glyph";
}

TEST(CellConversion, TwoColoursPerCellConvertExactly) {
    // Random cells, each of one or two colours; some fill their own cell only
    // partly, some use the same pair in either role.
    const int columns = 17, rows = 9;
    // Each cell uses 114 noise bytes: two to choose its colours and one for each of its 112
    // pixels.
    Bytes noise = Pattern(std::size_t(columns) * rows * 114, 21);
    Pixels16 in = MakePixels16(columns * 8, rows * 14);
    for (int cell = 0; cell < columns * rows; ++cell) {
        const std::uint8_t* p = &noise[std::size_t(cell) * 114];
        // The mask keeps colours within 0 to 15. Every seventh cell gets b equal to a, so
        // one-colour cells occur whatever the noise holds.
        std::uint8_t a = p[0] & 15, b = (cell % 7 == 0) ? a : (p[1] & 15);
        for (int k = 0; k < 112; ++k)
            in.At(cell % columns * 8 + k % 8, cell / columns * 14 + k / 8) = (p[2 + k] & 1) ? a : b;
    }
    CellConversion r = PixelsToCells(in, columns, rows, Bytes(kCellTrailerBytes, 0));
    ASSERT_EQ(r.Result, CellConversion::kConverted);
    EXPECT_EQ(r.CellsReduced, 0);
    // Pixels are compared, not attributes: the conversion decides which colour is the background,
    // so the roles of a and b need not survive.
    EXPECT_EQ(RenderCells(r.Picture).Indices, in.Indices);
}

TEST(CellConversion, SizeRulesAndCentring) {
    const Bytes trailer(kCellTrailerBytes, 0);
    // One pixel too many in either direction is enough for a refusal, and the result then reports
    // the grid's size in pixels, 17 * 8 by 6 * 14.
    for (auto [w, h] : {std::pair{137, 84}, std::pair{136, 85}, std::pair{400, 10}}) {
        CellConversion r = PixelsToCells(MakePixels16(w, h, 14), 17, 6, trailer);
        EXPECT_EQ(r.Result, CellConversion::kTooLarge) << w << "x" << h;
        EXPECT_EQ(r.FitWidth, 136);
        EXPECT_EQ(r.FitHeight, 84);
    }

    // A smaller picture sits in the middle, on black; an odd margin pixel
    // goes right and below.
    struct Case {
        // Each offset is half the spare space, rounded down: 100 x 50 leaves 36 and 34, so 18 and
        // 17; 135 x 83 leaves 1 and 1, so 0 and 0. An empty picture is accepted too and gives an
        // all-black grid.
        int w, h, left, top;
    } cases[] = {{100, 50, 18, 17}, {135, 83, 0, 0}, {1, 1, 67, 41}, {136, 84, 0, 0}, {0, 0, 68, 42}};
    for (const Case& c : cases) {
        CellConversion r = PixelsToCells(MakePixels16(c.w, c.h, 10), 17, 6, trailer);
        ASSERT_EQ(r.Result, CellConversion::kConverted) << c.w << "x" << c.h;
        EXPECT_EQ(r.Left, c.left);
        EXPECT_EQ(r.Top, c.top);
        Pixels16 out = RenderCells(r.Picture);
        for (int y = 0; y < 84; ++y)
            for (int x = 0; x < 136; ++x) {
                bool inside = x >= c.left && x < c.left + c.w && y >= c.top && y < c.top + c.h;
                ASSERT_EQ(out.At(x, y), inside ? 10 : 0) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(CellConversion, RefusedInputs) {
    const Bytes trailer(kCellTrailerBytes, 0);
    Pixels16 bright = MakePixels16(8, 14, 3);
    // A colour has four bits in the attribute, so 15 is the highest index a cell can hold.
    bright.At(2, 2) = 16;
    Pixels16 short_ = MakePixels16(8, 14, 3);
    short_.Indices.pop_back();
    struct Case {
        // Each refused case breaks a single rule. Columns and rows are stored in one byte each,
        // hence the limit of 255, and 69 trailer bytes are one short. The largest grid accepts the
        // small picture because it is centred in 2040 x 3570 pixels.
        const char* what;
        Pixels16 pixels;
        int columns, rows;
        Bytes trailer;
        CellConversion::Status want;
    } cases[] = {
        {"index 16", bright, 1, 1, trailer, CellConversion::kBadPicture},
        {"indices short of the size", short_, 1, 1, trailer, CellConversion::kBadPicture},
        {"no columns", MakePixels16(8, 14), 0, 1, trailer, CellConversion::kBadGrid},
        {"256 rows", MakePixels16(8, 14), 1, 256, trailer, CellConversion::kBadGrid},
        {"trailer short", MakePixels16(8, 14), 1, 1, Bytes(69, 0), CellConversion::kBadGrid},
        {"largest grid", MakePixels16(8, 14), 255, 255, trailer, CellConversion::kConverted},
    };
    for (const Case& c : cases) EXPECT_EQ(PixelsToCells(c.pixels, c.columns, c.rows, c.trailer).Result, c.want) << c.what;
}

}  // namespace
}  // namespace modfuse
