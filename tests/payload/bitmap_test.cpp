#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

#include <cstring>

#include "payload/bitmap.h"
#include "support/file_converters.h"
#include "payload_fixtures.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using testing::BmpColourAt;
using testing::BmpPicture;
using testing::Colour;
using testing::LogoView;
using testing::MakeBmp;
using testing::SixBit;

// A palette of distinct bright colours that none of the system colour rules
// picks: red is always 128, so nothing is dark or blue, and the fourth byte
// is 0, so nothing is grey.
std::vector<Colour> BrightPalette(std::size_t count) {
    std::vector<Colour> p;
    for (std::size_t i = 0; i < count; ++i)
        p.push_back(Colour{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 128, 0});
    return p;
}

BmpPicture Picture(std::uint16_t bits, std::uint32_t w, std::uint32_t h, std::vector<Colour> palette,
                   std::uint32_t colourCount) {
    BmpPicture p;
    p.bits = bits;
    p.width = w;
    p.height = h;
    p.palette = std::move(palette);
    p.pixels.resize(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p.At(x, y) = static_cast<std::uint8_t>((x * 7 + y * 3) % colourCount);
    return p;
}

class LogoConversion : public testing::InTempDir {
protected:
    int Convert(const BmpPicture& p, bool screenLogo, std::uint8_t options = 0, bool noReserve = false) {
        Write("in.bmp", MakeBmp(p));
        int r = ConvertToLogoBitmap("in.bmp", "out.bmp", screenLogo, options, noReserve);
        out = Read("out.bmp");
        return r;
    }
    Bytes out;
};

TEST_F(LogoConversion, SixteenColourRowsAreFourBitPlanes) {
    // 100 pixels: RowBytes 52, four planes of 13 bytes; the last byte of each
    // plane holds pixels 96 to 99 in its high bits.
    BmpPicture p = Picture(4, 100, 3, BrightPalette(16), 16);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            // 15 colours: index 6 is not used, since slot 6 takes no colour of its own.
            const std::uint32_t v = (x + (2 - y) * 5) % 15;
            p.At(x, y) = static_cast<std::uint8_t>(v < 6 ? v : v + 1);
        }
    // With nothing reserved, slots go by first use from the bottom-left
    // pixel, slot 6 passed over; the bottom row starts 0, 1, 2, 3, 4, 5, 7, ...,
    // so the slots equal the indices.
    ASSERT_EQ(Convert(p, true, 0, true), 1);
    ASSERT_EQ(out.size(), 8u + 3 * 52 + 4 + 48);
    EXPECT_EQ(0, std::memcmp(out.data(), "TVBM", 4));
    EXPECT_EQ(ByteView(out).u16or(4, 0), 100);
    EXPECT_EQ(ByteView(out).u16or(6, 0), 3);
    for (std::uint32_t r = 0; r < 3; ++r) {
        for (std::uint32_t plane = 0; plane < 4; ++plane) {
            for (std::uint32_t k = 0; k < 13; ++k) {
                std::uint8_t want = 0;
                for (std::uint32_t bit = 0; bit < 8 && k * 8 + bit < 100; ++bit)
                    if (p.At(k * 8 + bit, r) & (1 << plane)) want |= static_cast<std::uint8_t>(0x80 >> bit);
                EXPECT_EQ(out[8 + r * 52 + plane * 13 + k], want) << "row " << r << " plane " << plane << " byte " << k;
            }
            EXPECT_EQ(out[8 + r * 52 + plane * 13 + 12] & 0x0F, 0);
        }
    }
    EXPECT_EQ(0, std::memcmp(&out[8 + 156], "RGB ", 4));
    for (std::uint32_t i = 0; i < 16; ++i) {  // 16 colours keep blue, green, red order; slot 6 holds slot 4's
        const std::uint32_t from = i == 6 ? 4 : i;
        EXPECT_EQ(out[8 + 156 + 4 + 3 * i], p.palette[from][0] >> 2);
        EXPECT_EQ(out[8 + 156 + 4 + 3 * i + 1], p.palette[from][1] >> 2);
        EXPECT_EQ(out[8 + 156 + 4 + 3 * i + 2], p.palette[from][2] >> 2);
    }
}

struct ScreenCase {
    std::uint32_t w, h;
    std::uint8_t options;
    std::uint32_t outW, outH, rowBytes;
    std::uint32_t firstPictureRow, leftMargin;
    bool footer;
};
// Test names show the picture's size and the option byte.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.w << "x" << c.h << "_options" << int(c.options); }


class ScreenLogo : public LogoConversion, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenLogo, CentredOnTheScreenWithTheFooter) {
    const ScreenCase& c = GetParam();
    BmpPicture p = Picture(8, c.w, c.h, BrightPalette(256), 200);
    ASSERT_EQ(Convert(p, true, c.options), 16);
    LogoView logo{out, false, c.rowBytes};
    ASSERT_EQ(logo.Width(), c.outW);
    ASSERT_EQ(logo.Height(), c.outH);
    ASSERT_EQ(out.size(), 8 + std::size_t(c.outH) * c.rowBytes + 4 + 768);
    ASSERT_EQ(0, std::memcmp(&out[logo.BlockAt()], "RGB ", 4));

    const Bytes& strip = LogoFooterStrip();
    std::size_t footerAt = logo.BlockAt() - strip.size();
    for (std::uint32_t r = 0; r < c.outH; ++r) {
        const std::uint8_t* row = &out[8 + std::size_t(r) * c.rowBytes];
        bool picture = r >= c.firstPictureRow && r < c.firstPictureRow + c.h;
        for (std::uint32_t x = 0; x < c.rowBytes; ++x) {
            std::size_t at = 8 + std::size_t(r) * c.rowBytes + x;
            if (c.footer && at >= footerAt) {
                ASSERT_EQ(row[x], strip[at - footerAt]) << "footer row " << r << " x " << x;
            } else if (picture && x >= c.leftMargin && x < c.leftMargin + c.w) {
                ASSERT_EQ(logo.ColourAt(x, r), SixBit(p.palette[p.At(x - c.leftMargin, r - c.firstPictureRow)]))
                    << "row " << r << " x " << x;
            } else {
                ASSERT_EQ(row[x], 0) << "margin row " << r << " x " << x;
            }
        }
    }
    // Only the dark slot is reserved: no entry is dark, so it is black.
    EXPECT_EQ(logo.Slot(0), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenLogo,
    ::testing::Values(
        // 320 x 200: m = 140, picture rows 141 to 340, 160 zero bytes on the left.
        ScreenCase{320, 200, 0, 640, 480, 640, 141, 160, true},
        ScreenCase{320, 200, 0x01, 640, 480, 640, 141, 160, false},
        // 640 x 480: neither margins nor footer; 640 x 464 gets the footer.
        ScreenCase{640, 480, 0, 640, 480, 640, 0, 0, false},
        ScreenCase{640, 464, 0, 640, 480, 640, 9, 0, true},
        ScreenCase{640, 465, 0, 640, 480, 640, 8, 0, false},
        // 320 x 600: widened, not heightened.
        ScreenCase{320, 600, 0, 640, 600, 640, 0, 160, true},
        // 101 wide: (640 - 101) / 2 = 269 zero bytes on the left.
        ScreenCase{101, 479, 0, 640, 480, 640, 1, 269, true}));

// The strip under 256-colour screen logos is blank: the boot screen is the
// user's, and no text of this program is stamped on it (it used to carry one).
TEST(LogoFooter, IsABlankStripOfIndexZero) {
    const Bytes& strip = LogoFooterStrip();
    ASSERT_EQ(strip.size(), 10240u);
    EXPECT_TRUE(std::all_of(strip.begin(), strip.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(LogoConversion, EpaKeepsTheSizeAndReservesGreyBlueAndDark) {
    BmpPicture p = Picture(8, 320, 200, BrightPalette(256), 12);
    p.palette[5] = Colour{10, 20, 30, 0};        // dark
    p.palette[6] = Colour{150, 150, 150, 150};   // grey: four equal bytes
    p.palette[8] = Colour{250, 10, 20, 0};       // blue
    p.palette[3] = Colour{0x80, 0x80, 0x80, 0};  // the grey slot's default colour, here not chosen
    ASSERT_EQ(Convert(p, false), 16);
    LogoView logo{out, false, 320};
    ASSERT_EQ(logo.Width(), 320u);
    ASSERT_EQ(logo.Height(), 200u);
    ASSERT_EQ(out.size(), 8u + 320 * 200 + 4 + 768);
    EXPECT_EQ(logo.Slot(0), SixBit(p.palette[5]));
    EXPECT_EQ(logo.Slot(7), (std::array<std::uint8_t, 3>{150 >> 2, 150 >> 2, 150 >> 2}));
    EXPECT_EQ(logo.Slot(9), SixBit(p.palette[8]));
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 320; ++x) {
            std::uint8_t src = p.At(x, y);
            std::uint8_t idx = logo.Index(x, y);
            ASSERT_EQ(logo.Slot(idx), SixBit(p.palette[src])) << x << "," << y;
            if (src == 5) {
                ASSERT_EQ(idx, 0);
            }
            if (src == 8) {
                ASSERT_EQ(idx, 9);
            }
            // (150, 150, 150, 150) differs from the slot's (150, 150, 150, 0).
            if (src == 6) {
                ASSERT_NE(idx, 7);
            }
        }
}

TEST_F(LogoConversion, WidthRoundedUpToEightWithoutCentring) {
    BmpPicture p = Picture(8, 13, 2, BrightPalette(256), 13);
    ASSERT_EQ(Convert(p, false, 0, true), 16);
    LogoView logo{out, false, 16};
    ASSERT_EQ(out.size(), 8u + 2 * 16 + 4 + 768);
    for (std::uint32_t r = 0; r < 2; ++r) {
        for (std::uint32_t x = 0; x < 13; ++x) EXPECT_EQ(logo.ColourAt(x, r), SixBit(p.palette[p.At(x, r)]));
        for (std::uint32_t x = 13; x < 16; ++x) EXPECT_EQ(out[8 + r * 16 + x], 0);
    }
}

// The standard 16-colour palette (fourth bytes 0), as blue, green, red.
std::vector<Colour> StandardPalette() {
    const std::uint32_t rgb[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                   0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::vector<Colour> p;
    for (std::uint32_t v : rgb)
        p.push_back(Colour{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v >> 16), 0});
    return p;
}

TEST_F(LogoConversion, StandardPaletteScreenLogo) {
    // Bottom row uses the colours in the order 3, 15, 8, 0, 1, 2, 4, ...
    BmpPicture p = Picture(4, 16, 2, StandardPalette(), 16);
    const std::uint8_t order[16] = {3, 15, 8, 0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14};
    for (std::uint32_t x = 0; x < 16; ++x) p.At(x, 1) = order[x], p.At(x, 0) = order[15 - x];
    ASSERT_EQ(Convert(p, true), 1);
    LogoView logo{out, true, 8};
    EXPECT_EQ(logo.Slot(0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(logo.Slot(7), (std::array<std::uint8_t, 3>{0x20, 0x20, 0x20}));  // (0x80, 0x80, 0x80, 0)
    EXPECT_EQ(logo.Slot(15), (std::array<std::uint8_t, 3>{63, 63, 63}));
    // Black, dark grey and white find their reserved slots; the rest take the
    // free slots in order of first use, slot 6 passed over: it holds slot 4's
    // colour, as the boards draw it. Colour 14, the last, finds no slot and
    // merges with its nearest, colour 6 (in slot 8).
    const std::uint8_t want[16] = {1, 15, 7, 0, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 8};
    for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(logo.Index(x, 1), want[x]) << x;
        const std::uint8_t shownAs = p.At(x, 0) == 14 ? 6 : p.At(x, 0);
        EXPECT_EQ(logo.ColourAt(x, 0), SixBit(p.palette[shownAs]));
    }
    EXPECT_EQ(logo.Slot(6), logo.Slot(4));

    // Bit 0x01 switches the grey and white slots off; 0x40 the dark one.
    ASSERT_EQ(Convert(p, true, 0x01), 1);
    const std::uint8_t wantNoGreyWhite[16] = {1, 2, 3, 0, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 9};
    LogoView again{out, true, 8};
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(again.Index(x, 1), wantNoGreyWhite[x]) << x;
    EXPECT_EQ(again.Slot(6), again.Slot(4));
    ASSERT_EQ(Convert(p, true, 0x41), 1);
    const std::uint8_t wantNone[16] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 9};
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(again.Index(x, 1), wantNone[x]) << x;
    EXPECT_EQ(again.Slot(6), again.Slot(4));
}

TEST_F(LogoConversion, OptionBitsSwitchEachSlotOff) {
    BmpPicture p = Picture(4, 8, 1, StandardPalette(), 16);
    for (std::uint32_t x = 0; x < 8; ++x) p.At(x, 0) = static_cast<std::uint8_t>(9 + x % 7);
    struct Case {
        std::uint8_t options;
        bool dark, grey, blue, white;
    } cases[] = {{0x00, true, true, true, true},  {0x10, true, false, true, true}, {0x20, true, true, true, false},
                 {0x40, false, true, true, true}, {0x80, true, true, false, true}, {0xF0, false, false, false, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(Convert(p, false, c.options), 1);
        LogoView logo{out, true, 4};
        // Reserved slots show their colour; a free slot comes out as (63, 63, 63)
        // unless a picture colour took it.
        auto slot = [&](int s) { return logo.Slot(s); };
        EXPECT_EQ(slot(0) == (std::array<std::uint8_t, 3>{0, 0, 0}), c.dark) << int(c.options);
        EXPECT_EQ(slot(7) == (std::array<std::uint8_t, 3>{0x20, 0x20, 0x20}), c.grey) << int(c.options);
        EXPECT_EQ(slot(9) == (std::array<std::uint8_t, 3>{63, 0, 0}), c.blue) << int(c.options);
        EXPECT_EQ(logo.Index(6, 0) == 15, c.white) << int(c.options);  // the white pixel
    }
}

TEST_F(LogoConversion, SystemColourThresholds) {
    using Six = std::array<std::uint8_t, 3>;
    struct Case {
        Colour entry;
        int slot;
        Six want;
    } cases[] = {
        {{100, 100, 100, 100}, 7, {25, 25, 25}},  // grey: four equal bytes, blue at least 100
        {{99, 99, 99, 99}, 7, {0x20, 0x20, 0x20}},
        {{120, 120, 120, 0}, 7, {0x20, 0x20, 0x20}},
        {{40, 40, 40, 9}, 0, {10, 10, 10}},  // dark: blue, green and red at most 40
        {{40, 41, 40, 0}, 0, {0, 0, 0}},
        {{200, 50, 50, 0}, 9, {50, 12, 12}},  // blue: blue at least 200, green and red at most 50
        {{199, 0, 0, 0}, 9, {63, 0, 0}},
        {{255, 0, 51, 0}, 9, {63, 0, 0}},
    };
    for (const Case& c : cases) {
        BmpPicture p = Picture(4, 8, 1, BrightPalette(16), 1);
        p.palette[3] = c.entry;
        ASSERT_EQ(Convert(p, false), 1);
        LogoView logo{out, true, 4};
        EXPECT_EQ(logo.Slot(c.slot), c.want) << int(c.entry[0]) << "," << int(c.entry[1]) << "," << int(c.entry[2]);
    }
}

TEST_F(LogoConversion, NoReserveFillsSlotsByFirstUse) {
    BmpPicture p = Picture(8, 4, 2, BrightPalette(256), 1);
    p.palette[0] = Colour{0, 0, 0, 0};  // black would take slot 0 if it were reserved
    const std::uint8_t bottom[4] = {40, 41, 40, 0}, top[4] = {42, 0, 43, 41};
    for (std::uint32_t x = 0; x < 4; ++x) p.At(x, 1) = bottom[x], p.At(x, 0) = top[x];
    ASSERT_EQ(Convert(p, false, 0, true), 16);
    LogoView logo{out, false, 8};
    const std::uint8_t wantBottom[4] = {0, 1, 0, 2}, wantTop[4] = {3, 2, 4, 1};
    for (std::uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(logo.Index(x, 1), wantBottom[x]);
        EXPECT_EQ(logo.Index(x, 0), wantTop[x]);
    }
    EXPECT_EQ(logo.Slot(5), (std::array<std::uint8_t, 3>{63, 63, 63}));  // free slots
}

TEST_F(LogoConversion, AColourWithTheBytesOfAFreeSlotTakesTheFirstFreeSlotEachTime) {
    // Entry 0 has all four bytes FFh, as a free slot has: it matches the
    // first free slot, which the next new colour then takes. Pixels A B A C A
    // land in slots 0, 0, 1, 1, 2 (and so A is drawn in B's and C's colours).
    BmpPicture p = Picture(8, 5, 1, BrightPalette(3), 1);
    p.palette[0] = Colour{0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t row[5] = {0, 1, 0, 2, 0};
    for (std::uint32_t x = 0; x < 5; ++x) p.At(x, 0) = row[x];
    ASSERT_EQ(Convert(p, false, 0, true), 16);
    LogoView logo{out, false, 8};
    const std::uint8_t want[5] = {0, 0, 1, 1, 2};
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(logo.Index(x, 0), want[x]) << x;
    EXPECT_EQ(logo.ColourAt(1, 0), SixBit(p.palette[1]));
    EXPECT_EQ(logo.ColourAt(3, 0), SixBit(p.palette[2]));
    EXPECT_EQ(logo.Slot(2), (std::array<std::uint8_t, 3>{63, 63, 63}));  // still free
}

TEST_F(LogoConversion, ColoursBeyondTheFreeSlotsGetIndexZero) {
    // 256 colours, each used once, bottom row first; an EPA conversion
    // reserves slots 0, 7 and 9, so the last three colours find no slot.
    BmpPicture p = Picture(8, 16, 16, BrightPalette(256), 1);
    for (std::uint32_t i = 0; i < 256; ++i) p.At(i % 16, 15 - i / 16) = static_cast<std::uint8_t>(i);
    ASSERT_EQ(Convert(p, false), 16);
    LogoView logo{out, false, 16};
    EXPECT_EQ(logo.Slot(0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(logo.Slot(7), (std::array<std::uint8_t, 3>{0x20, 0x20, 0x20}));
    EXPECT_EQ(logo.Slot(9), (std::array<std::uint8_t, 3>{63, 0, 0}));
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t x = i % 16, r = 15 - i / 16;
        if (i >= 253)
            EXPECT_EQ(logo.Index(x, r), 0) << i;
        else
            EXPECT_EQ(logo.ColourAt(x, r), SixBit(p.palette[i])) << i;
    }
}

TEST_F(LogoConversion, ShortColourTableIsNotSearchedBeyondItsEnd) {
    // A 256-colour bitmap with a 4-entry table: the pixel bytes after it must
    // not be taken for colours. 0xC8 pixels would look like a grey entry.
    BmpPicture p = Picture(8, 8, 2, BrightPalette(4), 1);
    std::fill(p.pixels.begin(), p.pixels.end(), 3);
    p.pixels.resize(16);
    Bytes b = MakeBmp(p);
    std::fill(b.begin() + 70, b.end(), 0xC8);  // every pixel is index 0xC8, beyond the table
    Write("in.bmp", b);
    ASSERT_EQ(ConvertToLogoBitmap("in.bmp", "out.bmp", false, 0, false), 16);
    out = Read("out.bmp");
    LogoView logo{out, false, 8};
    EXPECT_EQ(logo.Slot(7), (std::array<std::uint8_t, 3>{0x20, 0x20, 0x20}));
    // Pixels whose colour the table does not hold are drawn with index 0.
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(logo.Index(x, 0), 0);
}

struct RefusedCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression, width, height;
    int cut;  // bytes cut off the end of the file; -1: keep only 20 bytes
    std::int64_t pixelOffset;
    const char* message;  // nullptr: the converter's own colour message
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }


class RefusedBitmap : public testing::InTempDir, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedBitmap, GivesZeroAndAnEmptyDestination) {
    const RefusedCase& c = GetParam();
    BmpPicture p;
    p.bits = c.bits;
    p.compression = c.compression;
    p.width = c.width;
    p.height = c.height;
    p.palette = BrightPalette(c.bits == 4 ? 16 : c.bits == 8 ? 256 : c.bits == 1 ? 2 : 0);
    p.pixelOffset = c.pixelOffset;
    Bytes b = MakeBmp(p);
    if (c.cut < 0) b.resize(20);
    else b.resize(b.size() - static_cast<std::size_t>(c.cut));
    Write("in.bmp", b);
    for (bool osb : {false, true}) {
        Write("out.bmp", Bytes(5, 1));
        BeginCapture();
        int r = osb ? ConvertToOsbBitmap("in.bmp", "out.bmp", OsbNumberPair{})
                    : ConvertToLogoBitmap("in.bmp", "out.bmp", true, 0, false);
        CapturedOutput o = EndCapture();
        EXPECT_EQ(r, 0) << c.name;
        std::string want = c.message ? c.message
                           : osb     ? " !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n"
                                     : " !! BMP colors not support (Only support 16 & 256 colors) !!\n";
        EXPECT_EQ(o.out, want) << c.name << (osb ? " (OSB)" : "");
        EXPECT_TRUE(FileExists("out.bmp"));
        EXPECT_EQ(FileLengthOf("out.bmp"), 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBitmap,
    ::testing::Values(
        RefusedCase{"24bit", 24, 0, 4, 4, 0, -1, nullptr}, RefusedCase{"1bit", 1, 0, 8, 4, 0, -1, nullptr},
        RefusedCase{"rle8", 8, 1, 4, 4, 0, -1, nullptr}, RefusedCase{"rle4", 4, 2, 4, 4, 0, -1, nullptr},
        RefusedCase{"width0", 8, 0, 0, 4, 0, -1, " !! BMP width or height is 0 !!\n"},
        RefusedCase{"height0", 4, 0, 4, 0, 0, -1, " !! BMP width or height is 0 !!\n"},
        RefusedCase{"wide256", 8, 0, 3217, 1, 0, -1, " !! BMP too wide (at most 3216 pixels at 256 colors) !!\n"},
        RefusedCase{"wide16", 4, 0, 6433, 1, 0, -1, " !! BMP too wide (at most 6432 pixels at 16 colors) !!\n"},
        RefusedCase{"rowsShort", 8, 0, 10, 10, 1, -1,
                    " !! BMP file is cut short: its pixel rows are not all there !!\n"},
        RefusedCase{"tableShort", 8, 0, 2, 2, 1024, -1,
                    " !! BMP file is cut short: its pixel rows are not all there !!\n"},
        RefusedCase{"headerShort", 8, 0, 2, 2, -1, -1, " !! BMP file is cut short: its header is not all there !!\n"},
        RefusedCase{"offsetInHeader", 8, 0, 2, 2, 0, 40, " !! BMP pixel data offset 40 lies inside its header !!\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(LogoConversion, WidestRowsThatFitTheRowBufferAreTaken) {
    BmpPicture p = Picture(8, 3216, 1, BrightPalette(256), 200);
    ASSERT_EQ(Convert(p, false, 0, true), 16);
    EXPECT_EQ(out.size(), 8u + 3216 + 4 + 768);
    BmpPicture q = Picture(4, 6432, 1, BrightPalette(16), 16);
    ASSERT_EQ(Convert(q, false, 0, true), 1);
    EXPECT_EQ(out.size(), 8u + 3216 + 4 + 48);
}

class OsbConversion : public testing::InTempDir {};

TEST_F(OsbConversion, NumbersReplaceTheSignatureAndIndicesStay) {
    BmpPicture p = Picture(8, 10, 3, BrightPalette(256), 256);
    Write("in.bmp", MakeBmp(p));
    ASSERT_NE(ConvertToOsbBitmap("in.bmp", "out.bmp", OsbNumberPair{true, 0x10064, 200}), 0);
    Bytes out = Read("out.bmp");
    ASSERT_EQ(out.size(), 8u + 3 * 10 + 4 + 768);  // rows not rounded up
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x64, 0x00, 0xC8, 0x00, 10, 0, 3, 0}));
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t x = 0; x < 10; ++x) EXPECT_EQ(out[8 + r * 10 + x], p.At(x, r));
    LogoView logo{out, false, 10};
    for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(logo.Slot(i), SixBit(p.palette[i]));

    ASSERT_NE(ConvertToOsbBitmap("in.bmp", "out.bmp", OsbNumberPair{}), 0);
    EXPECT_EQ(0, std::memcmp(Read("out.bmp").data(), "TVBM", 4));
}

TEST_F(OsbConversion, ShortColourTableGivesWhiteEntries) {
    BmpPicture p = Picture(8, 4, 2, BrightPalette(128), 128);
    p.pixelOffset = 566;
    Bytes b = MakeBmp(p);
    Write("in.bmp", b);
    ASSERT_NE(ConvertToOsbBitmap("in.bmp", "out.bmp", OsbNumberPair{}), 0);
    Bytes out = Read("out.bmp");
    LogoView logo{out, false, 4};
    for (std::uint32_t i = 0; i < 128; ++i) EXPECT_EQ(logo.Slot(i), SixBit(p.palette[i]));
    for (std::uint32_t i = 128; i < 256; ++i) EXPECT_EQ(logo.Slot(i), (std::array<std::uint8_t, 3>{63, 63, 63}));
}

class StandardBitmap : public testing::InTempDir {};

// A LogoBitmap turned back into a BMP and converted again in the OSB form
// gives back the same file.
TEST_F(StandardBitmap, RoundTripThroughTheOsbForm) {
    for (std::uint16_t bits : {4, 8}) {
        BmpPicture p = Picture(bits, 136, 126, BrightPalette(bits == 4 ? 16 : 256), bits == 4 ? 16 : 250);
        Write("in.bmp", MakeBmp(p));
        ASSERT_EQ(ConvertToLogoBitmap("in.bmp", "logo.bin", false, 0, false), bits == 4 ? 1 : 16);
        Bytes logo = Read("logo.bin");
        ConvertToStandardBitmap("logo.bin");
        EXPECT_FALSE(FileExists("StdBMP.BMP"));
        Bytes bmp = Read("logo.bin");
        ASSERT_EQ(bmp[0], 'B');
        EXPECT_EQ(ByteView(bmp).u16or(28, 0), bits);
        EXPECT_EQ(ByteView(bmp).u32or(2, 0), bmp.size());
        EXPECT_EQ(ByteView(bmp).u32or(38, 0), 3780u);
        ASSERT_NE(ConvertToOsbBitmap("logo.bin", "again.bin", OsbNumberPair{}), 0);
        EXPECT_EQ(Read("again.bin"), logo) << bits;
    }
}

// Widths that are not a multiple of 8 come back with the right colours too.
TEST_F(StandardBitmap, OddWidthsKeepTheirColours) {
    for (std::uint16_t bits : {4, 8}) {
        for (std::uint32_t w : {1u, 100u, 101u}) {
            BmpPicture p = Picture(bits, w, 5, BrightPalette(bits == 4 ? 16 : 256), bits == 4 ? 16 : 200);
            Write("in.bmp", MakeBmp(p));
            ASSERT_NE(ConvertToLogoBitmap("in.bmp", "logo.bin", false, 0, true), 0);
            ConvertToStandardBitmap("logo.bin");
            Bytes bmp = Read("logo.bin");
            ASSERT_EQ(ByteView(bmp).u32or(18, 0), w);
            ASSERT_EQ(ByteView(bmp).u32or(2, 0), bmp.size());
            for (std::uint32_t y = 0; y < 5; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    Colour c = p.palette[p.At(x, y)];
                    Colour want{static_cast<std::uint8_t>(c[0] & 0xFC), static_cast<std::uint8_t>(c[1] & 0xFC),
                                static_cast<std::uint8_t>(c[2] & 0xFC), 0};
                    ASSERT_EQ(BmpColourAt(bmp, x, y), want) << bits << " " << w << " " << x << "," << y;
                }
        }
    }
}

TEST_F(StandardBitmap, FileThatDoesNotFitItsSizesIsLeftAlone) {
    BmpPicture p = Picture(8, 16, 4, BrightPalette(256), 20);
    Write("in.bmp", MakeBmp(p));
    ASSERT_EQ(ConvertToLogoBitmap("in.bmp", "logo.bin", false, 0, false), 16);
    Bytes logo = Read("logo.bin");
    Bytes noRgb = logo;
    noRgb[8 + 64] = 'X';
    Bytes huge = logo;
    PutU16(&huge[4], 0xFFFF), PutU16(&huge[6], 0xFFFF);
    Bytes zero = logo;
    PutU16(&zero[4], 0);
    const std::vector<Bytes> cases = {Bytes(logo.begin(), logo.end() - 1), noRgb, huge, zero, Bytes{'T', 'V'},
                                      Bytes()};
    for (const Bytes& bad : cases) {
        Write("bad.bin", bad);
        BeginCapture();
        ConvertToStandardBitmap("bad.bin");
        CapturedOutput o = EndCapture();
        EXPECT_EQ(Read("bad.bin"), bad);
        EXPECT_NE(o.con.find("bad.bin does not hold a logo picture"), std::string::npos) << o.con;
        EXPECT_FALSE(FileExists("StdBMP.BMP"));
    }
}

}  // namespace
}  // namespace modfuse

namespace modfuse {
namespace {

// Damaged headers and cut files: every result is either a refusal or a
// complete picture, and nothing is read or written outside the file (the
// sanitizer build checks the latter).
TEST_F(LogoConversion, DamagedBitmapsAreHandledSafely) {
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525 + 1013904223; };
    BmpPicture base16 = Picture(4, 24, 6, BrightPalette(16), 16);
    BmpPicture base256 = Picture(8, 21, 5, BrightPalette(256), 256);
    for (int round = 0; round < 300; ++round) {
        Bytes b = MakeBmp(round % 2 ? base16 : base256);
        int changes = 1 + next() % 3;
        for (int i = 0; i < changes; ++i) {
            const std::size_t fields[] = {10, 11, 18, 19, 22, 23, 28, 30};
            b[fields[next() % 8]] = static_cast<std::uint8_t>(next() >> 24);
        }
        if (next() % 3 == 0) b.resize(next() % b.size());
        Write("in.bmp", b);
        BeginCapture();
        int logo = ConvertToLogoBitmap("in.bmp", "logo.bin", next() % 2, static_cast<std::uint8_t>(next()), next() % 2);
        int osb = ConvertToOsbBitmap("in.bmp", "osb.bin", OsbNumberPair{});
        if (logo) ConvertToStandardBitmap("logo.bin");
        Bytes junk = b;
        Write("junk.bin", junk);
        ConvertToStandardBitmap("junk.bin");
        EndCapture();
        EXPECT_EQ(logo == 0, osb == 0) << round;
        if (!osb) {
            EXPECT_EQ(FileLengthOf("osb.bin"), 0u) << round;
        }
        if (logo) {
            EXPECT_EQ(Read("logo.bin")[0], 'B') << round;
        }
    }
}

}  // namespace
}  // namespace modfuse
