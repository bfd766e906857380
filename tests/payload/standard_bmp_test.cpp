/*
 * Checks that BMP files are read into pictures of the 16 standard colours and written from them,
 * using small pictures built in memory. Picture makes an index pattern, MakeBmp turns it into a
 * file, and TopDown or a small edit alters the bytes before ReadStandardColourBmp sees them.
 * Correct files must give back each index and the count of pixels whose colour had to be replaced;
 * broken ones must give the status that names their fault. The writer is checked against a
 * separate pixel reader as well as against the reader under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "payload/standard_bmp.h"
#include "payload/vga_palette.h"
#include "payload_fixtures.h"

namespace modfuse {
namespace {

using testing::BmpPicture;
using testing::BmpStride;
using testing::Colour;
using testing::MakeBmp;

// Colour is filled in the order of a BMP table entry: blue, green, red and a fourth byte of 0.
Colour Standard(int i) {
    const Rgb& c = StandardColours()[static_cast<std::size_t>(i)];
    return {c.B, c.G, c.R, 0};
}

// A picture whose indices differ along both axes, so that a flipped or
// shifted reading shows.
BmpPicture Picture(std::uint16_t bits, std::uint32_t w, std::uint32_t h, std::vector<Colour> palette) {
    BmpPicture p;
    p.bits = bits;
    p.width = w;
    p.height = h;
    p.palette = std::move(palette);
    p.pixels.resize(std::size_t(w) * h);
    // One step right adds 1 and one step down adds 3, modulo the table's size: with 18 colours, x
    // = 20 and y = 4 give 32 % 18 = 14. The palette must not be empty, and its size is read from p
    // because the parameter has been moved from.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p.At(x, y) = static_cast<std::uint8_t>((x + 3 * y) % p.palette.size());
    return p;
}

std::vector<Colour> StandardTable() {
    std::vector<Colour> t;
    for (int i = 0; i < 16; ++i) t.push_back(Standard(i));
    return t;
}

// The same BMP with its rows stored top row first and a negative height.
Bytes TopDown(const Bytes& bottomUp) {
    Bytes b = bottomUp;
    ByteView v(b);
    // Header fields by offset: start of the pixels at 10, width at 18, height at 22, bits per
    // pixel at 28. The height must still be positive here.
    std::uint32_t offset = v.u32or(10, 0), w = v.u32or(18, 0), h = v.u32or(22, 0);
    std::uint32_t stride = BmpStride(v.u16or(28, 0), w);
    for (std::uint32_t r = 0; r < h; ++r)
        std::memcpy(&b[offset + r * stride], &bottomUp[offset + (h - 1 - r) * stride], stride);
    // A negative height marks the top row as first; 5 is stored as FFFFFFFBh.
    PutU32(&b[22], static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)));
    return b;
}

TEST(StandardColourBmp, ReadsBothDepthsAndOrders) {
    // 256 colours whose table holds near-standard shades past the first 16.
    std::vector<Colour> shades = StandardTable();
    shades.push_back({0x08, 0xF0, 0xF0, 0});  // nearly yellow (blue, green, red)
    shades.push_back({0xA0, 0x10, 0x00, 0});  // nearly blue
    // Neither width fills its rows to a multiple of 4 bytes (21 bytes become 24, and 13 half-bytes
    // become 8), so the padding is tested too. With 21 columns, row 0 already reaches the extra
    // indices 16 and 17.
    BmpPicture deep = Picture(8, 21, 5, shades);
    BmpPicture sixteen = Picture(4, 13, 7, StandardTable());
    struct Case {
        const char* what;
        BmpPicture picture;
        bool topDown;
    } cases[] = {{"8 bits", deep, false}, {"8 bits, top-down", deep, true}, {"4 bits", sixteen, false},
                 {"4 bits, top-down", sixteen, true}};
    for (const Case& c : cases) {
        Bytes file = MakeBmp(c.picture);
        if (c.topDown) file = TopDown(file);
        StandardBmpRead r = ReadStandardColourBmp(file);
        ASSERT_EQ(r.Result, StandardBmpRead::kRead) << c.what;
        ASSERT_EQ(r.Pixels.Width, int(c.picture.width));
        ASSERT_EQ(r.Pixels.Height, int(c.picture.height));
        std::uint64_t changed = 0;
        for (std::uint32_t y = 0; y < c.picture.height; ++y)
            for (std::uint32_t x = 0; x < c.picture.width; ++x) {
                std::uint8_t i = c.picture.pixels[std::size_t(y) * c.picture.width + x];
                // The two extra shades must come back as their nearest standard colours, yellow
                // (14) and blue (1); the others keep their index.
                int want = i < 16 ? i : i == 16 ? 14 : 1;
                changed += i >= 16;
                ASSERT_EQ(r.Pixels.At(int(x), int(y)), want) << c.what << " at " << x << "," << y;
            }
        EXPECT_EQ(r.ChangedPixels, changed) << c.what;
        // Makes sure the deep picture really used the extra shades; otherwise the count would be
        // compared as 0 with 0.
        if (c.picture.bits == 8) {
            EXPECT_GT(changed, 0u);
        }
    }
}

TEST(StandardColourBmp, WrittenFileReadsBack) {
    Pixels16 p = MakePixels16(9, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) p.At(x, y) = static_cast<std::uint8_t>((x * 5 + y) % 16);
    Bytes bmp = StandardColourBmp(p);
    // 54 bytes of headers, 16 table entries of 4 bytes, and 3 rows of 8: nine 4-bit pixels take 5
    // bytes, padded to 8. That makes 142.
    ASSERT_EQ(bmp.size(), 54u + 64 + 3 * 8);
    // Looks at the file without the reader under test, so an error that writer and reader share
    // can't cancel out.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(testing::BmpColourAt(bmp, x, y), Standard(p.At(x, y)));
    StandardBmpRead r = ReadStandardColourBmp(bmp);
    ASSERT_EQ(r.Result, StandardBmpRead::kRead);
    EXPECT_EQ(r.Pixels.Indices, p.Indices);
    EXPECT_EQ(r.ChangedPixels, 0u);

    Pixels16 bad = p;
    // 16 is the first value that doesn't fit in 4 bits. The writer reports it, like a picture
    // without pixels, by returning no bytes.
    bad.At(1, 1) = 16;
    EXPECT_TRUE(StandardColourBmp(bad).empty());
    EXPECT_TRUE(StandardColourBmp(Pixels16{}).empty());
}

TEST(StandardColourBmp, RefusesBrokenFiles) {
    const Bytes good = MakeBmp(Picture(8, 10, 4, StandardTable()));
    // The unedited file must be readable, or the refusals below would prove nothing about the
    // edits.
    ASSERT_EQ(ReadStandardColourBmp(good).Result, StandardBmpRead::kRead);
    // Each edit gets a fresh copy of the good file, so the faults don't add up.
    auto edit = [&](auto f) { Bytes b = good; f(b); return b; };
    BmpPicture rle = Picture(8, 10, 4, StandardTable());
    rle.compression = 1;
    BmpPicture deep = Picture(8, 10, 4, StandardTable());
    deep.bits = 24;
    BmpPicture fewColours = Picture(8, 10, 4, {Standard(0), Standard(1), Standard(2)});
    Bytes claimsTwo = MakeBmp(fewColours);
    PutU32(&claimsTwo[46], 2);  // the table holds two colours; index 2 is used
    using S = StandardBmpRead;
    // The sizes sit on the limits: 4097 is refused as a size, while 4096 passes and the file is
    // then found too short. 80000000h has no positive counterpart in 32 bits. A pixel offset of
    // FFFFFFF0h plus 48 bytes of rows would wrap to 20h in 32 bits and seem to lie inside the
    // file, yet must count as cut.
    struct Case {
        const char* what;
        Bytes file;
        S::Status want;
    } cases[] = {
        {"no BM", edit([](Bytes& b) { b[1] = 'A'; }), S::kNotBmp},
        {"core header", edit([](Bytes& b) { PutU32(&b[14], 12); }), S::kNotBmp},
        {"header only in part", Bytes(good.begin(), good.begin() + 40), S::kNotBmp},
        {"run-length coded", MakeBmp(rle), S::kUnsupported},
        {"24 bits", MakeBmp(deep), S::kUnsupported},
        {"two planes", edit([](Bytes& b) { PutU16(&b[26], 2); }), S::kUnsupported},
        {"width 0", edit([](Bytes& b) { PutU32(&b[18], 0); }), S::kBadSize},
        {"negative width", edit([](Bytes& b) { PutU32(&b[18], 0xFFFFFFF6u); }), S::kBadSize},
        {"height 0", edit([](Bytes& b) { PutU32(&b[22], 0); }), S::kBadSize},
        {"width 4097", edit([](Bytes& b) { PutU32(&b[18], 4097); }), S::kBadSize},
        {"height -4097", edit([](Bytes& b) { PutU32(&b[22], static_cast<std::uint32_t>(-4097)); }), S::kBadSize},
        {"most negative height", edit([](Bytes& b) { PutU32(&b[22], 0x80000000u); }), S::kBadSize},
        {"4096 x 4096 claimed by a small file", edit([](Bytes& b) { PutU32(&b[18], 4096); PutU32(&b[22], 4096); }), S::kCut},
        {"last row cut", Bytes(good.begin(), good.end() - 1), S::kCut},
        {"pixels past the end", edit([](Bytes& b) { PutU32(&b[10], 0xFFFFFFF0u); }), S::kCut},
        {"colour table cut", Bytes(good.begin(), good.begin() + 54 + 4 * 10), S::kCut},
        {"index beyond the table", claimsTwo, S::kBadIndex},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadStandardColourBmp(c.file).Result, c.want) << c.what;
}

}  // namespace
}  // namespace modfuse
