// Pictures of every kind decoded into RGB pixels, the steps that bring them to
// a board's colours, and the 16- and 256-colour converters' bytes, which the
// new path must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/bitmap.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "payload/picture.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// A BMP of w x h (bottom-up, or top-down when topDown) at `bits` per pixel,
// with BITMAPINFOHEADER or a longer header (V4 108, V5 124 bytes). Pixel
// (x, y) shows Colour(x, y); the lower depths take it from a table.
Rgb ColourAt(int x, int y) { return Rgb{static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60), 0x80}; }
constexpr Rgb kTwo[2] = {{0, 0, 0}, {255, 255, 255}};

Bytes MakeBmp(int bits, int w, int h, bool topDown, std::uint32_t headerSize, std::vector<Rgb>& shown) {
    std::vector<Rgb> table;
    if (bits <= 8) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) table.push_back(bits == 1 ? kTwo[i] : ColourAt(i % w, i / w % h));
    }
    const std::uint32_t stride = ((static_cast<std::uint32_t>(w) * bits + 31) / 32) * 4;
    const std::uint32_t offset = 14 + headerSize + 4 * static_cast<std::uint32_t>(table.size());
    Bytes b(offset + stride * static_cast<std::uint32_t>(h), 0);
    b[0] = 'B', b[1] = 'M';
    PutU32(&b[2], static_cast<std::uint32_t>(b.size()));
    PutU32(&b[10], offset);
    PutU32(&b[14], headerSize);
    PutU32(&b[18], static_cast<std::uint32_t>(w));
    PutU32(&b[22], static_cast<std::uint32_t>(topDown ? -h : h));
    PutU16(&b[26], 1);
    PutU16(&b[28], static_cast<std::uint16_t>(bits));
    // 16 bits: 5-5-5 without masks; 32 bits: BI_RGB (the fourth byte unused).
    PutU32(&b[46], static_cast<std::uint32_t>(table.size()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        b[14 + headerSize + 4 * i] = table[i].B;
        b[15 + headerSize + 4 * i] = table[i].G;
        b[16 + headerSize + 4 * i] = table[i].R;
    }
    shown.assign(static_cast<std::size_t>(w) * h, Rgb{});
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = &b[offset + stride * static_cast<std::uint32_t>(topDown ? y : h - 1 - y)];
        for (int x = 0; x < w; ++x) {
            Rgb c = ColourAt(x, y);
            if (bits == 1) {
                const int v = (x + y) & 1;
                if (v) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                c = kTwo[v];
            } else if (bits == 4 || bits == 8) {
                const int v = (y * w + x) % (1 << bits);
                c = table[static_cast<std::size_t>(v)];
                if (bits == 4) row[x / 2] |= static_cast<std::uint8_t>((x & 1) ? v : v << 4);
                else row[x] = static_cast<std::uint8_t>(v);
            } else if (bits == 16) {
                c = Rgb{static_cast<std::uint8_t>(c.R & 0xF8), static_cast<std::uint8_t>(c.G & 0xF8),
                        static_cast<std::uint8_t>(c.B & 0xF8)};
                PutU16(row + 2 * x, static_cast<std::uint16_t>(((c.R >> 3) << 10) | ((c.G >> 3) << 5) | (c.B >> 3)));
            } else {
                const int n = bits / 8;
                row[n * x] = c.B, row[n * x + 1] = c.G, row[n * x + 2] = c.R;
                if (n == 4) row[4 * x + 3] = 0xFF;
            }
            shown[static_cast<std::size_t>(y) * w + x] = c;
        }
    }
    return b;
}

TEST(PictureRead, EveryBmpDepthAndHeaderAndRowOrder) {
    // stb_image widens 5-bit channels by repeating their top bits.
    auto widen5 = [](std::uint8_t v) { return static_cast<std::uint8_t>(v | (v >> 5)); };
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (std::uint32_t header : {40u, 108u, 124u}) {
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, header " + std::to_string(header) + (topDown ? ", top-down" : ""));
                std::vector<Rgb> want;
                const Bytes file = MakeBmp(bits, 6, 4, topDown, header, want);
                PictureRead r = ReadPicture(ByteView(file));
                ASSERT_EQ(r.Result, PictureRead::kRead) << r.Reason;
                EXPECT_EQ(r.Format, "BMP");
                EXPECT_EQ(r.Bits, bits);
                ASSERT_EQ(r.Picture.Width, 6);
                ASSERT_EQ(r.Picture.Height, 4);
                for (std::size_t i = 0; i < want.size(); ++i) {
                    Rgb c = want[i];
                    if (bits == 16) c = Rgb{widen5(c.R), widen5(c.G), widen5(c.B)};
                    ASSERT_EQ(r.Picture.Pixels[i], c) << "pixel " << i;
                }
            }
        }
    }
}

TEST(PictureRead, RefusalsBeforeAnyPixelIsDecoded) {
    // A header that claims 100000 x 100000 pixels, in each format that states
    // its size plainly, is refused as too large.
    std::vector<Rgb> unused;
    Bytes bmp = MakeBmp(24, 4, 4, false, 40, unused);
    PutU32(&bmp[18], 100000);
    PutU32(&bmp[22], 100000);
    Bytes png = FileBytes(DataPath("pictures/photo.png"));
    ASSERT_GT(png.size(), 24u);
    const Bytes goodPng = png;
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t v = 100000;
        png[16 + 4 * i] = 0, png[17 + 4 * i] = static_cast<std::uint8_t>(v >> 16);
        png[18 + 4 * i] = static_cast<std::uint8_t>(v >> 8), png[19 + 4 * i] = static_cast<std::uint8_t>(v);
    }
    Bytes gif = FileBytes(DataPath("pictures/photo.gif"));
    ASSERT_GT(gif.size(), 10u);
    PutU16(&gif[6], 60000);
    PutU16(&gif[8], 60000);
    for (const Bytes* file : {&bmp, &png, &gif}) {
        PictureRead r = ReadPicture(ByteView(*file));
        EXPECT_EQ(r.Result, PictureRead::kTooLarge) << r.Format;
        EXPECT_TRUE(r.Picture.Pixels.empty());
    }
    // A PNG cut short in its pixel data is broken, with the decoder's reason.
    PictureRead cut = ReadPicture(ByteView(goodPng).sub(0, goodPng.size() / 2));
    EXPECT_EQ(cut.Result, PictureRead::kBroken);
    EXPECT_FALSE(cut.Reason.empty());
    // A JPEG Huffman table of more than 256 codes would overrun the
    // decoder's tables: refused before it is decoded.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 19, 0x00};
    for (int i = 0; i < 16; ++i) jpeg.push_back(17);
    jpeg.resize(jpeg.size() + 300, 0);
    PictureRead overrun = ReadPicture(ByteView(jpeg));
    EXPECT_EQ(overrun.Result, PictureRead::kBroken);
    EXPECT_EQ(overrun.Reason, "a Huffman table of more than 256 codes");
    // Found by the fuzzer: a table cut short by the end of the file, whose
    // counts (the missing ones read as zeros) still add up to more than 256.
    PictureRead cutTable = ReadPicture(ByteView(FileBytes(DataPath("pictures/huffman-overrun.jpg"))));
    EXPECT_EQ(cutTable.Result, PictureRead::kBroken);
    EXPECT_EQ(cutTable.Reason, "a Huffman table of more than 256 codes");
    // The decoder knows a JPEG by its content, after fill bytes, whatever the name.
    Bytes filled = jpeg;
    filled.insert(filled.begin(), 0xFF);
    EXPECT_EQ(ReadPicture(ByteView(filled), "logo.tga").Result, PictureRead::kBroken);
    // An uncompressed BMP or TGA without all its rows is cut short.
    const Bytes bmpRows = MakeBmp(24, 6, 4, false, 40, unused);
    EXPECT_EQ(ReadPicture(ByteView(bmpRows).sub(0, bmpRows.size() - 1)).Reason, "cut short: its pixel rows are not all there");
    const Bytes tga = FileBytes(DataPath("pictures/photo.tga"));
    EXPECT_EQ(ReadPicture(ByteView(tga).sub(0, tga.size() - 3), "photo.tga").Result, PictureRead::kBroken);
    // No signature, no picture; a TGA is known by its name only.
    EXPECT_EQ(ReadPicture(ByteView(Bytes(100, 7))).Result, PictureRead::kUnknown);
    EXPECT_EQ(PictureFormatOf(ByteView(Bytes(100, 7)), "LOGO.TGA"), "TGA");
}

TEST(PictureRead, CommittedPicturesOfEachKind) {
    // Made by ImageMagick from one 40 x 30 picture of four colour blocks.
    struct Case {
        const char* file;
        const char* format;
        bool exact;  // JPEG is lossy
    } cases[] = {
        {"pictures/photo.png", "PNG", true}, {"pictures/photo.gif", "GIF", true},
        {"pictures/photo.jpg", "JPEG", false}, {"pictures/photo.tga", "TGA", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PictureRead r = ReadPicture(ByteView(FileBytes(DataPath(c.file))), c.file);
        ASSERT_EQ(r.Result, PictureRead::kRead) << r.Reason;
        EXPECT_EQ(r.Format, c.format);
        ASSERT_EQ(r.Picture.Width, 40);
        ASSERT_EQ(r.Picture.Height, 30);
        // The top left block is red, the bottom right one blue.
        const Rgb tl = r.Picture.At(5, 5), br = r.Picture.At(35, 25);
        if (c.exact) {
            EXPECT_EQ(tl, (Rgb{255, 0, 0}));
            EXPECT_EQ(br, (Rgb{0, 0, 255}));
        } else {
            EXPECT_GT(tl.R, 200);
            EXPECT_GT(br.B, 200);
        }
    }
}

TEST(PictureRead, EmptyImageDataChunksHoldNothing) {
    // A PNG may carry image-data chunks of length 0, also before the first
    // one with data; the picture is the same as without them.
    const Bytes png = FileBytes(DataPath("pictures/photo.png"));
    const PictureRead plain = ReadPicture(ByteView(png), "photo.png");
    ASSERT_EQ(plain.Result, PictureRead::kRead) << plain.Reason;
    const std::uint8_t empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    std::size_t firstData = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
            firstData = at;
            break;
        }
        at += 12 + length;
    }
    ASSERT_NE(firstData, 0u);
    for (int copies : {1, 3}) {
        Bytes padded(png.begin(), png.begin() + firstData);
        for (int i = 0; i < copies; ++i) padded.insert(padded.end(), empty, empty + 12);
        padded.insert(padded.end(), png.begin() + firstData, png.end());
        const PictureRead r = ReadPicture(ByteView(padded), "padded.png");
        ASSERT_EQ(r.Result, PictureRead::kRead) << copies << ": " << r.Reason;
        EXPECT_EQ(r.Picture.Pixels, plain.Picture.Pixels) << copies;
    }
    // An empty chunk followed by a damaged one: refused, nothing read amiss.
    Bytes damaged(png.begin(), png.begin() + firstData);
    damaged.insert(damaged.end(), empty, empty + 12);
    damaged.insert(damaged.end(), png.begin() + firstData + 8, png.end());
    EXPECT_NE(ReadPicture(ByteView(damaged), "damaged.png").Result, PictureRead::kRead);
}

RgbPicture Gradient(int w, int h) {
    RgbPicture p;
    p.Width = w, p.Height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.Pixels.push_back(Rgb{static_cast<std::uint8_t>(x * 255 / (w - 1)), static_cast<std::uint8_t>(y * 255 / (h - 1)), 90});
    return p;
}

TEST(PictureColours, MedianCutKeepsFewColoursAndBoundsMany) {
    RgbPicture few;
    few.Width = 3, few.Height = 1;
    few.Pixels = {{1, 2, 3}, {200, 0, 0}, {1, 2, 3}};
    EXPECT_EQ(MedianCutPalette(few, 15), (std::vector<Rgb>{{1, 2, 3}, {200, 0, 0}}));

    const RgbPicture many = Gradient(64, 48);
    EXPECT_EQ(CountColours(many), 64u * 48u);
    const std::vector<Rgb> palette = MedianCutPalette(many, 11);
    ASSERT_EQ(palette.size(), 11u);
    // Each pixel lies near its colour: the worst channel error is far below
    // what a palette of 11 arbitrary colours would give.
    const Pixels16 mapped = MapToPalette(many, palette, false);
    int worst = 0;
    for (std::size_t i = 0; i < many.Pixels.size(); ++i) {
        const Rgb& a = many.Pixels[i];
        const Rgb& b = palette[mapped.Indices[i]];
        worst = std::max({worst, std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
    }
    EXPECT_LT(worst, 80);
}

TEST(PictureColours, DitheringSpreadsTheErrorAndNearestDoesNot) {
    // A flat mid grey between black and white: the nearest colour is one of
    // them everywhere; dithered, about half the pixels are white.
    RgbPicture grey;
    grey.Width = 32, grey.Height = 32;
    grey.Pixels.assign(32 * 32, Rgb{128, 128, 128});
    const std::vector<Rgb> bw = {{0, 0, 0}, {255, 255, 255}};
    const Pixels16 flat = MapToPalette(grey, bw, false);
    EXPECT_EQ(std::count(flat.Indices.begin(), flat.Indices.end(), 1), 32 * 32);
    const Pixels16 dithered = MapToPalette(grey, bw, true);
    const auto white = std::count(dithered.Indices.begin(), dithered.Indices.end(), 1);
    EXPECT_GT(white, 32 * 32 * 4 / 10);
    EXPECT_LT(white, 32 * 32 * 6 / 10);
}

TEST(PictureColours, FitKeepsTheAspectAndCentresOnBlack) {
    RgbPicture wide;
    wide.Width = 200, wide.Height = 50;
    wide.Pixels.assign(200 * 50, Rgb{255, 255, 255});
    const RgbPicture fitted = FitPicture(wide, 100, 100);
    ASSERT_EQ(fitted.Width, 100);
    ASSERT_EQ(fitted.Height, 100);
    // 100 x 25 of white in rows 37 to 61; black above and below.
    EXPECT_EQ(fitted.At(50, 36), (Rgb{0, 0, 0}));
    EXPECT_EQ(fitted.At(50, 37), (Rgb{255, 255, 255}));
    EXPECT_EQ(fitted.At(0, 61), (Rgb{255, 255, 255}));
    EXPECT_EQ(fitted.At(99, 62), (Rgb{0, 0, 0}));
}

TEST(PictureColours, RenderOfALogoBitmapWidensItsSixBitColours) {
    // A 16-colour BMP in the standard palette, through the standard converter
    // and back to pixels: the standard colours exactly.
    Pixels16 p = MakePixels16(16, 2);
    for (int x = 0; x < 16; ++x) p.At(x, 0) = p.At(x, 1) = static_cast<std::uint8_t>(x);
    Bytes logo;
    ASSERT_EQ(ConvertToStandardLogoBitmap(ByteView(StandardColourBmp(p)), logo), 1);
    const RgbPicture shown = RenderLogoBitmap(ByteView(logo));
    ASSERT_EQ(shown.Width, 16);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(shown.At(x, 1), StandardColours()[static_cast<std::size_t>(x)]) << x;
    // And a PNG of it decodes to the same pixels.
    PictureRead back = ReadPicture(ByteView(EncodePng(shown)));
    ASSERT_EQ(back.Result, PictureRead::kRead);
    EXPECT_EQ(back.Picture.Pixels, shown.Pixels);
}

// FNV-1a of the bytes: a long expected output in one number.
std::uint64_t Fnv(const Bytes& b) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

TEST(LegacyConversions, SixteenAndTwoFiftySixColourBmpsGiveTheBytesTheyGaveBefore) {
    // The expected files were made by the converters before pictures of
    // other kinds were taken. 256-colour logos and the standard-palette form
    // are unchanged; a 16-colour logo with its own palette differs only in
    // its colour block's slot 6, which now holds slot 4's colour (few16.bmp
    // has five colours of its own, so no index reaches slot 6).
    const Bytes grad256 = FileBytes(DataPath("bitmaps/grad256.bmp"));
    const Bytes grad16 = FileBytes(DataPath("bitmaps/grad16.bmp"));
    const Bytes few16 = FileBytes(DataPath("bitmaps/legacy/few16.bmp"));
    Bytes out;
    ASSERT_EQ(ConvertToLogoBitmap(ByteView(grad256), out, true, 0, false), 16);
    EXPECT_EQ(out.size(), 307980u);
    EXPECT_EQ(Fnv(out), 0x3340d7eab4d5ceb9ull);
    ASSERT_EQ(ConvertToLogoBitmap(ByteView(grad256), out, false, 0, false), 16);
    EXPECT_EQ(out, FileBytes(DataPath("bitmaps/legacy/grad256.epa.logo")));
    ASSERT_EQ(ConvertToStandardLogoBitmap(ByteView(grad16), out), 1);
    EXPECT_EQ(out, FileBytes(DataPath("bitmaps/legacy/grad16.standard.logo")));
    struct Case {
        const char* expected;
        bool screen;
        std::uint8_t options;
        bool reachesSlot6;  // a colour took slot 6 before
    } cases[] = {
        {"bitmaps/legacy/few16.screen.logo", true, 0, false},
        {"bitmaps/legacy/few16.epa.logo", false, 0, false},
        // Without the grey and white slots, white was the sixth colour to
        // take a slot: slot 6 before, slot 7 now. The picture shown is the same.
        {"bitmaps/legacy/few16.screen-options01.logo", true, 0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(ConvertToLogoBitmap(ByteView(few16), out, c.screen, c.options, false), 1);
        Bytes before = FileBytes(DataPath(c.expected));
        ASSERT_EQ(out.size(), before.size());
        if (c.reachesSlot6) {
            EXPECT_EQ(RenderLogoBitmap(ByteView(out)).Pixels, RenderLogoBitmap(ByteView(before)).Pixels);
            EXPECT_NE(out, before);
            continue;
        }
        const std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(out));
        ASSERT_TRUE(layout && layout->Sixteen);
        const std::size_t slot6 = layout->ColoursAt() + 3 * 6, slot4 = layout->ColoursAt() + 3 * 4;
        for (std::size_t k = 0; k < 3; ++k) before[slot6 + k] = before[slot4 + k];
        EXPECT_EQ(out, before);
    }
}

TEST(LegacyConversions, SlotSixHoldsSlotFoursColourInEverySixteenColourLogo) {
    // Every mix of options and reservations, on pictures of 3 to 16 colours.
    for (int colours : {3, 7, 12, 16}) {
        Pixels16 p = MakePixels16(32, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 32; ++x) p.At(x, y) = static_cast<std::uint8_t>((x + y) % colours);
        std::vector<Rgb> palette;
        for (int i = 0; i < 16; ++i)
            palette.push_back(Rgb{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9), 60});
        const Bytes bmp = IndexedBmp16(p, palette);
        for (bool screen : {true, false}) {
            for (std::uint8_t options : {0x00, 0x01, 0xF1, 0x40}) {
                for (bool noReserve : {false, true}) {
                    Bytes out;
                    ASSERT_EQ(ConvertToLogoBitmap(ByteView(bmp), out, screen, options, noReserve), 1);
                    const std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(out));
                    ASSERT_TRUE(layout);
                    const ByteView block = ByteView(out).sub(layout->ColoursAt(), 48);
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(block.u8or(18 + k, 1), block.u8or(12 + k, 2));
                    // No pixel uses index 6.
                    const std::uint32_t plane = layout->RowBytes / 4;
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 32; ++x) {
                            int v = 0;
                            for (int b = 0; b < 4; ++b)
                                if (out[8 + y * layout->RowBytes + b * plane + x / 8] & (0x80 >> (x & 7))) v |= 1 << b;
                            EXPECT_NE(v, 6);
                        }
                }
            }
        }
    }
}

}  // namespace
}  // namespace modfuse::testing
