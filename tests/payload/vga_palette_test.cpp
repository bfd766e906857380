#include <gtest/gtest.h>

#include "payload/vga_palette.h"

namespace modfuse {
namespace {

Bytes StandardBlock() {
    Bytes block;
    for (const Rgb& c : StandardColours()) {
        block.push_back(c.B >> 2);
        block.push_back(c.G >> 2);
        block.push_back(c.R >> 2);
    }
    return block;
}

TEST(StandardColours, TextModeValues) {
    const auto& c = StandardColours();
    EXPECT_EQ(c[1], (Rgb{0x00, 0x00, 0xAA}));   // blue
    EXPECT_EQ(c[4], (Rgb{0xAA, 0x00, 0x00}));   // red
    EXPECT_EQ(c[6], (Rgb{0xAA, 0x55, 0x00}));   // brown, not dark yellow
    EXPECT_EQ(c[8], (Rgb{0x55, 0x55, 0x55}));   // dark grey
    EXPECT_EQ(c[14], (Rgb{0xFF, 0xFF, 0x55}));  // yellow
    EXPECT_EQ(c[15], (Rgb{0xFF, 0xFF, 0xFF}));
    for (int i = 0; i < kStandardColourCount; ++i)
        EXPECT_EQ(NearestStandardColour(c[i].R, c[i].G, c[i].B), i) << "colour " << i;
}

TEST(StandardColours, NearestColour) {
    struct Case {
        std::uint8_t r, g, b;
        int want;
    } cases[] = {
        {0xA0, 0x50, 0x08, 6},   // brownish
        {0x80, 0x80, 0x80, 7},   // mid grey: 0xAA is 42 away, 0x55 43
        {0x7F, 0x7F, 0x7F, 8},
        {0xF0, 0xF0, 0x40, 14},
        {0x00, 0x00, 0x55, 0},   // as far from black as from blue: the lower index
        {0x00, 0x55, 0x00, 0},   // black or green
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestStandardColour(c.r, c.g, c.b), c.want)
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(StandardColours, StandardBlockCheck) {
    EXPECT_TRUE(IsStandardColourBlock(StandardBlock()));
    Bytes longer = StandardBlock();
    longer.push_back(0x3F);  // bytes after the 16 entries do not matter
    EXPECT_TRUE(IsStandardColourBlock(longer));

    Bytes offByOne = StandardBlock();
    offByOne[3 * 9 + 1] ^= 1;  // light blue's green
    EXPECT_FALSE(IsStandardColourBlock(offByOne));

    Bytes redGreenBlue = StandardBlock();  // the 256-colour order
    for (int i = 0; i < 16; ++i) std::swap(redGreenBlue[3 * i], redGreenBlue[3 * i + 2]);
    EXPECT_FALSE(IsStandardColourBlock(redGreenBlue));

    Bytes eightBit;
    for (const Rgb& c : StandardColours()) eightBit.insert(eightBit.end(), {c.B, c.G, c.R});
    EXPECT_FALSE(IsStandardColourBlock(eightBit));

    Bytes cut = StandardBlock();
    cut.pop_back();
    EXPECT_FALSE(IsStandardColourBlock(cut));
    EXPECT_FALSE(IsStandardColourBlock(ByteView()));
}

}  // namespace
}  // namespace modfuse
