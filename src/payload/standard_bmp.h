// Pictures in the 16 standard VGA colours, and their way in and out of
// Windows BMP files: what the character-cell pictures are converted through.
#pragma once

#include <cstdint>

#include "payload/vga_palette.h"
#include "platform/bytes.h"

namespace modfuse {

// A picture of standard-colour indices (0..15), Width * Height of them, top
// row first.
struct Pixels16 {
    int Width = 0, Height = 0;
    Bytes Indices;

    std::uint8_t At(int x, int y) const { return Indices[static_cast<std::size_t>(y) * Width + x]; }
    std::uint8_t& At(int x, int y) { return Indices[static_cast<std::size_t>(y) * Width + x]; }
};

// A picture of width x height pixels, all of colour `fill`.
Pixels16 MakePixels16(int width, int height, std::uint8_t fill = 0);

// The largest picture a BMP may describe here, in each direction.
constexpr std::uint32_t kMaxBmpSide = 4096;

struct StandardBmpRead {
    enum Status {
        kRead,
        kNotBmp,         // no "BM", or an information header shorter than 40 bytes
        kUnsupported,    // not 4 or 8 bits per pixel, compressed, or not one plane
        kBadSize,        // width or height 0, or more than kMaxBmpSide
        kCut,            // the colour table or the pixel rows are not all in the file
        kBadIndex,       // a pixel names a colour the table does not hold
    } Result = kNotBmp;
    Pixels16 Pixels;
    std::uint64_t ChangedPixels = 0;  // pixels whose colour was not exactly a standard colour
};

// Reads an uncompressed 16- or 256-colour BMP (BITMAPINFOHEADER or a longer
// header; rows bottom-up, or top-down for a negative height) into standard
// colours, each table colour taken to its NearestStandardColour.
StandardBmpRead ReadStandardColourBmp(ByteView file);

// A 16-colour BMP of `pixels` (BITMAPINFOHEADER, bottom-up rows) whose colour
// table is the standard palette. Empty when the picture is empty, its indices
// do not match its size or one is above 15.
Bytes StandardColourBmp(const Pixels16& pixels);
// The same with a colour table of 16 given colours; each index is taken
// modulo 16. Empty when the picture is empty or its indices do not match
// its size.
Bytes Bmp16WithColours(const Pixels16& pixels, const std::array<Rgb, 16>& colours);

}  // namespace modfuse
