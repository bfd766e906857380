// The 16 standard VGA colours: the text-mode colours that the BIOS draws its
// screens and pictures with when no palette of its own is loaded.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bytes.h"

namespace modfuse {

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr int kStandardColourCount = 16;

// Indexed by text colour: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8 dark grey, 9 light blue, 10 light green, 11 light
// cyan, 12 light red, 13 light magenta, 14 yellow, 15 white.
const std::array<Rgb, kStandardColourCount>& StandardColours();

// The standard colour nearest to (r, g, b) by squared RGB distance; of equally
// near colours the lower index wins.
int NearestStandardColour(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Squared RGB distance between two standard colours (indices 0..15).
int StandardColourDistance(int a, int b);

// Whether `block` begins with the 16-entry colour block of a 16-colour
// LogoBitmap (blue, green, red, 6 bits each) that holds exactly the standard
// colours. A block shorter than 48 bytes is not standard.
bool IsStandardColourBlock(ByteView block);

}  // namespace modfuse
