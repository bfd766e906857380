// Pictures of the common file kinds (PNG, JPEG, GIF, BMP of any depth, TGA),
// decoded into RGB pixels, and the steps that turn them into the 16 colours a
// board draws: scaling down to fit, the nearest standard colour with or
// without dithering, and a palette of its own chosen by a median cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/standard_bmp.h"
#include "payload/vga_palette.h"
#include "platform/bytes.h"

namespace modfuse {

// RGB pixels, Width * Height of them, top row first.
struct RgbPicture {
    int Width = 0, Height = 0;
    std::vector<Rgb> Pixels;

    const Rgb& At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
    Rgb& At(int x, int y) { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

// The largest picture that is decoded, in each direction: a header that
// claims more is refused before any pixel is read.
constexpr int kMaxPictureSide = static_cast<int>(kMaxBmpSide);

struct PictureRead {
    enum Status {
        kRead,
        kUnknown,   // no picture of a kind that is read here
        kTooLarge,  // the header claims more than kMaxPictureSide in a direction
        kBroken,    // the kind is known, but the picture cannot be decoded (cut short, damaged)
    } Result = kUnknown;
    std::string Format;         // "PNG", "JPEG", "GIF", "BMP", "TGA"
    int Bits = 0;               // bits per pixel as the file stores them (0 when unknown)
    int ClaimedWidth = 0, ClaimedHeight = 0;
    std::string Reason;         // the decoder's word for a broken picture
    RgbPicture Picture;         // transparent pixels are drawn on black
};

// The kind of picture `file` is by its first bytes; empty when it is none
// that is read here. A TGA file has no signature: only `nameHint` ending in
// ".tga" makes it one.
std::string PictureFormatOf(ByteView file, const std::string& nameHint = {});

// Reads the whole picture. The dimensions are checked before decoding, and
// the decoder's allocations are bounded, so a hostile header costs no more
// than a picture of the largest size.
PictureRead ReadPicture(ByteView file, const std::string& nameHint = {});

// The number of distinct colours of the picture.
std::uint64_t CountColours(const RgbPicture& picture);

// `picture` scaled down to fit within maxWidth x maxHeight, keeping its
// aspect ratio, and centred on black on a canvas of exactly that size. A
// picture that fits already is only centred.
RgbPicture FitPicture(const RgbPicture& picture, int maxWidth, int maxHeight);

// Every pixel as the nearest of `palette` (by squared RGB distance, of
// equal ones the lower index); with `dither`, Floyd-Steinberg error
// diffusion instead. The indices are those of the palette (at most 16).
Pixels16 MapToPalette(const RgbPicture& picture, const std::vector<Rgb>& palette, bool dither);

// At most `count` colours chosen for the picture by a median cut: the box of
// colours with the widest range is split at the median of its pixels, until
// there are `count` boxes; each gives the mean colour of its pixels. A
// picture with no more than `count` colours keeps exactly its own.
std::vector<Rgb> MedianCutPalette(const RgbPicture& picture, int count);

// A 16-colour BMP (BITMAPINFOHEADER, bottom-up rows) of the indices of
// `pixels` with `palette` as its colour table (at most 16 entries; the table
// is filled up to 16 with copies of the first entry).
Bytes IndexedBmp16(const Pixels16& pixels, const std::vector<Rgb>& palette);

// Each index of `pixels` as its colour of `palette` (indices past the end
// are black).
RgbPicture PaintPixels(const Pixels16& pixels, const std::vector<Rgb>& palette);

// How many pixels differ between two pictures of the same size (all of
// them when the sizes differ).
std::uint64_t ChangedPixels(const RgbPicture& a, const RgbPicture& b);

// A LogoBitmap (16 or 256 colours) as the board draws it: each index in the
// colour of its entry of the colour block, the 6-bit components widened to 8
// bits. Empty when its sizes do not describe a LogoBitmap.
RgbPicture RenderLogoBitmap(ByteView logo);

// The picture as a PNG file; empty for an empty picture.
Bytes EncodePng(const RgbPicture& picture);

}  // namespace modfuse
