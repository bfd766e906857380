// The character-cell form of the EPA picture (type word 0x4002) kept by the
// older boards: a grid of text cells, each an 8 x 14 glyph in two of the 16
// standard text colours.
//
//   byte 0                 columns
//   byte 1                 rows
//   2                      one attribute per cell, row by row: low nibble
//                          foreground, high nibble background
//   2 + cells              one 14-byte glyph per cell in the same order, top
//                          line first, the leftmost pixel in the top bit
//   2 + cells * 15         70 bytes of the board's own, kept as they are
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/standard_bmp.h"
#include "platform/bytes.h"

namespace modfuse {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 14;
constexpr std::size_t kCellTrailerBytes = 70;

// Size of the member for a grid of columns x rows cells.
constexpr std::size_t CellPictureSize(int columns, int rows) {
    return 2 + static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * (1 + kCellHeight) +
           kCellTrailerBytes;
}

struct CellPicture {
    int Columns = 0, Rows = 0;
    Bytes Attributes;  // Columns * Rows
    Bytes Glyphs;      // Columns * Rows * 14
    Bytes Trailer;     // 70
};

// True when `member` is exactly CellPictureSize(columns, rows) bytes for the
// grid its first two bytes name, both at least 1; anything else is not the
// cell form.
bool ParseCellPicture(ByteView member, CellPicture& out);

// The member bytes of `picture`; empty when its parts do not have the sizes
// its grid asks for or the grid is not 1..255 in both directions.
Bytes EncodeCellPicture(const CellPicture& picture);

// The picture as Columns * 8 by Rows * 14 standard-colour pixels: a set glyph
// bit shows the cell's foreground, a clear one its background. Empty when
// the parts do not fit the grid.
Pixels16 RenderCells(const CellPicture& picture);

// RenderCells as a 16-colour BMP with the standard palette.
Bytes CellPictureToBmp(const CellPicture& picture);

struct CellConversion {
    enum Status {
        kConverted,
        kTooLarge,    // the picture is wider or taller than the grid; FitWidth x FitHeight would fit
        kBadGrid,     // columns or rows outside 1..255, or a trailer that is not 70 bytes
        kBadPicture,  // indices that do not match the size, or one above 15
    } Result = kBadPicture;
    int FitWidth = 0, FitHeight = 0;  // columns * 8, rows * 14
    int Left = 0, Top = 0;            // where the picture's top left pixel went
    CellPicture Picture;
    int CellsReduced = 0;  // cells that held more than two colours
};

// Turns a picture of standard-colour indices into a grid of columns x rows
// cells. A smaller picture is centred on black (the odd pixel of a margin
// goes right and below). Each cell keeps the two colours that cover most of
// its pixels (of equal counts the lower colour); every other pixel takes the
// nearer of the two by RGB distance (the lower one when equally near). The
// lower colour is the background, the higher the foreground, and the glyph
// holds the foreground pixels. A cell of one colour c gets the attribute
// c * 0x11 and an empty glyph. A picture with at most two colours in every
// cell converts exactly: RenderCells gives it back.
CellConversion PixelsToCells(const Pixels16& pixels, int columns, int rows, ByteView trailer);

}  // namespace modfuse
