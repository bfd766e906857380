/*
 * Holds the 16-colour table and the searches and comparisons made against it. Distances are
 * squared sums in whole numbers, which order colours as true distances would, without a square
 * root.
 */
#include "payload/vga_palette.h"

namespace modfuse {
namespace {

constexpr std::array<Rgb, kStandardColourCount> kColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// At most 3 * 255 * 255 = 195075, well inside an int.
int Distance(const Rgb& c, int r, int g, int b) {
    int dr = c.R - r, dg = c.G - g, db = c.B - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

const std::array<Rgb, kStandardColourCount>& StandardColours() { return kColours; }

int NearestStandardColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int best = 0, bestDistance = Distance(kColours[0], r, g, b);
    for (int i = 1; i < kStandardColourCount; ++i) {
        int d = Distance(kColours[i], r, g, b);
        // The strict comparison keeps the earlier index on a tie. Grey 80h, 80h, 80h is 5292 from
        // colour 7 and 5547 from colour 8, so it becomes 7.
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

int StandardColourDistance(int a, int b) {
    // Masking keeps both indices inside the table; 16 is taken as 0.
    const Rgb& c = kColours[static_cast<std::size_t>(a & 0x0F)];
    return Distance(kColours[static_cast<std::size_t>(b & 0x0F)], c.R, c.G, c.B);
}

bool IsStandardColourBlock(ByteView block) {
    if (!block.has(0, 3 * kStandardColourCount)) return false;
    for (int i = 0; i < kStandardColourCount; ++i) {
        const Rgb& c = kColours[static_cast<std::size_t>(i)];
        std::uint64_t at = 3ull * static_cast<std::uint64_t>(i);
        // The table's 8-bit values are cut to 6 bits to compare: AAh becomes 2Ah, FFh becomes 3Fh.
        // A block byte with either top bit set therefore never matches.
        if (block.u8or(at, 0xFF) != c.B >> 2 || block.u8or(at + 1, 0xFF) != c.G >> 2 ||
            block.u8or(at + 2, 0xFF) != c.R >> 2)
            return false;
    }
    return true;
}

}  // namespace modfuse
