/*
 * Converts between a stored cell picture (two size bytes, an attribute byte per cell, the glyph
 * lines of every cell, then a trailer) and 16-colour pixels. Parsing splits the bytes into a
 * CellPicture and encoding joins them again; rendering paints its cells, and the BMP form is made
 * from that rendering. The way back from pixels has to fit each cell into two colours, so it can
 * lose some, and it reports how many cells did.
 */
#include "payload/epa_cell.h"

#include <array>
#include <cstring>

#include "payload/vga_palette.h"

namespace modfuse {
namespace {

constexpr int kMaxGridSide = 255;  // columns and rows are one byte each

std::size_t Cells(const CellPicture& p) { return static_cast<std::size_t>(p.Columns) * static_cast<std::size_t>(p.Rows); }

// The sides are tested before Cells casts them, so a negative side never becomes a huge size.
// Encoding and rendering both rely on this check: it keeps the sides within a byte and the cell
// indexing inside the vectors.
bool PartsFitGrid(const CellPicture& p) {
    if (p.Columns < 1 || p.Rows < 1 || p.Columns > kMaxGridSide || p.Rows > kMaxGridSide) return false;
    return p.Attributes.size() == Cells(p) && p.Glyphs.size() == Cells(p) * kCellHeight &&
           p.Trailer.size() == kCellTrailerBytes;
}

}  // namespace

// The size must match exactly, so a member with extra bytes is refused too. `out` is written only
// after every check, so it is untouched on false.
bool ParseCellPicture(ByteView member, CellPicture& out) {
    std::uint8_t columns = 0, rows = 0;
    if (!member.u8(0, columns) || !member.u8(1, rows) || columns == 0 || rows == 0) return false;
    if (member.size() != CellPictureSize(columns, rows)) return false;
    const std::size_t cells = std::size_t{columns} * rows;
    out.Columns = columns;
    out.Rows = rows;
    out.Attributes = member.copy(2, cells);
    out.Glyphs = member.copy(2 + cells, cells * kCellHeight);
    out.Trailer = member.copy(2 + cells * (1 + kCellHeight), kCellTrailerBytes);
    return true;
}

// Gives no bytes at all when the parts do not fit the grid.
Bytes EncodeCellPicture(const CellPicture& p) {
    if (!PartsFitGrid(p)) return {};
    Bytes out;
    out.reserve(CellPictureSize(p.Columns, p.Rows));
    out.push_back(static_cast<std::uint8_t>(p.Columns));
    out.push_back(static_cast<std::uint8_t>(p.Rows));
    out.insert(out.end(), p.Attributes.begin(), p.Attributes.end());
    out.insert(out.end(), p.Glyphs.begin(), p.Glyphs.end());
    out.insert(out.end(), p.Trailer.begin(), p.Trailer.end());
    return out;
}

Pixels16 RenderCells(const CellPicture& p) {
    if (!PartsFitGrid(p)) return {};
    Pixels16 out = MakePixels16(p.Columns * kCellWidth, p.Rows * kCellHeight);
    for (int row = 0; row < p.Rows; ++row)
        for (int column = 0; column < p.Columns; ++column) {
            std::size_t cell = static_cast<std::size_t>(row) * p.Columns + column;
            std::uint8_t attribute = p.Attributes[cell];
            // The low four bits are the foreground: 0x1E draws set bits in colour 14 and clear
            // bits in colour 1.
            std::uint8_t fg = attribute & 0x0F, bg = attribute >> 4;
            for (int line = 0; line < kCellHeight; ++line) {
                std::uint8_t bits = p.Glyphs[cell * kCellHeight + line];
                for (int x = 0; x < kCellWidth; ++x)
                    out.At(column * kCellWidth + x, row * kCellHeight + line) = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    return out;
}

Bytes CellPictureToBmp(const CellPicture& p) { return StandardColourBmp(RenderCells(p)); }

// On a refusal Result names the reason and Picture is not filled. The fit sizes are set before the
// picture is checked, so they are there for a picture that is too large.
CellConversion PixelsToCells(const Pixels16& pixels, int columns, int rows, ByteView trailer) {
    CellConversion r;
    if (columns < 1 || rows < 1 || columns > kMaxGridSide || rows > kMaxGridSide ||
        trailer.size() != kCellTrailerBytes) {
        r.Result = CellConversion::kBadGrid;
        return r;
    }
    r.FitWidth = columns * kCellWidth;
    r.FitHeight = rows * kCellHeight;
    if (pixels.Width < 0 || pixels.Height < 0 ||
        pixels.Indices.size() != static_cast<std::size_t>(pixels.Width) * static_cast<std::size_t>(pixels.Height)) {
        r.Result = CellConversion::kBadPicture;
        return r;
    }
    // A larger index would run past the 16 counters below and would not fit half an attribute
    // byte.
    for (std::uint8_t v : pixels.Indices)
        if (v > 15) {
            r.Result = CellConversion::kBadPicture;
            return r;
        }
    if (pixels.Width > r.FitWidth || pixels.Height > r.FitHeight) {
        r.Result = CellConversion::kTooLarge;
        return r;
    }

    // The picture on a black canvas of the grid's size.
    r.Left = (r.FitWidth - pixels.Width) / 2;
    // Halves round down: of 5 spare lines, 2 lie above and 3 below.
    r.Top = (r.FitHeight - pixels.Height) / 2;
    // The margin counts as colour 0, so a cell on the picture's edge with two other colours
    // already has three.
    Pixels16 canvas = MakePixels16(r.FitWidth, r.FitHeight, 0);
    for (int y = 0; y < pixels.Height; ++y)
        for (int x = 0; x < pixels.Width; ++x) canvas.At(r.Left + x, r.Top + y) = pixels.At(x, y);

    CellPicture& out = r.Picture;
    out.Columns = columns;
    out.Rows = rows;
    out.Attributes.assign(static_cast<std::size_t>(columns) * rows, 0);
    out.Glyphs.assign(static_cast<std::size_t>(columns) * rows * kCellHeight, 0);
    out.Trailer = trailer.copy(0, kCellTrailerBytes);

    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int x0 = column * kCellWidth, y0 = row * kCellHeight;
            std::array<int, 16> count{};
            for (int y = 0; y < kCellHeight; ++y)
                for (int x = 0; x < kCellWidth; ++x) ++count[canvas.At(x0 + x, y0 + y)];

            // The two most used colours; a strictly larger count is needed to
            // displace a lower colour, so equal counts keep the lower one.
            int first = -1, second = -1, used = 0;
            // With counts 5, 9 and 9 for colours 2, 4 and 7, colour 4 pushes 2 into second place,
            // then 7 ties with 4 but beats 2: the cell keeps 4 and 7.
            for (int c = 0; c < 16; ++c) {
                if (!count[c]) continue;
                ++used;
                if (first < 0 || count[c] > count[first]) {
                    second = first;
                    first = c;
                } else if (second < 0 || count[c] > count[second]) {
                    second = c;
                }
            }
            const std::size_t cell = static_cast<std::size_t>(row) * columns + column;
            if (used > 2) ++r.CellsReduced;
            if (second < 0) {  // one colour: background, with the same foreground
                // Colour 5 gives 0x55; the glyph lines stay zero from the assign above.
                out.Attributes[cell] = static_cast<std::uint8_t>(first * 0x11);
                continue;
            }
            // The lower index is the background whichever is used more, so a cell stored as 0xE1
            // and using both colours comes back from its pixels as 0x1E with its bits inverted.
            const int bg = first < second ? first : second, fg = first < second ? second : first;
            out.Attributes[cell] = static_cast<std::uint8_t>((bg << 4) | fg);
            for (int y = 0; y < kCellHeight; ++y) {
                std::uint8_t bits = 0;
                for (int x = 0; x < kCellWidth; ++x) {
                    int c = canvas.At(x0 + x, y0 + y);
                    // A pixel of a dropped colour takes the nearer of the two; at equal distance
                    // it becomes background.
                    bool isFg = c == fg ||
                                (c != bg && StandardColourDistance(c, fg) < StandardColourDistance(c, bg));
                    if (isFg) bits |= static_cast<std::uint8_t>(0x80 >> x);
                }
                out.Glyphs[cell * kCellHeight + y] = bits;
            }
        }
    r.Result = CellConversion::kConverted;
    return r;
}

}  // namespace modfuse
