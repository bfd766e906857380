// The character-cell EPA picture and the logo signature on arbitrary bytes,
// in memory: the cell member read back and forth, a BMP turned into cells,
// and the signature looked for in the bytes as a logo, as a System BIOS
// module and as an image.
#include "fuzz_support.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "payload/standard_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    using fuzz::Check;
    fuzz::Setup();
    const ByteView input(data, size);

    // The bytes as a cell member: a member that parses encodes to itself, and
    // its rendering (two colours in every cell) converts back exactly.
    CellPicture picture;
    if (ParseCellPicture(input, picture)) {
        const Bytes again = EncodeCellPicture(picture);
        Check(again.size() == size && Bytes(data, data + size) == again);
        const Pixels16 pixels = RenderCells(picture);
        Check(pixels.Width == picture.Columns * kCellWidth && pixels.Height == picture.Rows * kCellHeight);
        const CellConversion back = PixelsToCells(pixels, picture.Columns, picture.Rows, ByteView(picture.Trailer));
        Check(back.Result == CellConversion::kConverted);
        const Pixels16 redrawn = RenderCells(back.Picture);
        Check(redrawn.Width == pixels.Width && redrawn.Height == pixels.Height && redrawn.Indices == pixels.Indices);
        (void)CellPictureToBmp(picture);
    }

    // The bytes as a BMP, turned into a grid named by their last two bytes.
    if (size >= 2) {
        const StandardBmpRead read = ReadStandardColourBmp(input);
        if (read.Result == StandardBmpRead::kRead) {
            // Up to 32 x 16 cells (256 x 224 pixels), and 0 now and then: each
            // pixel of the grid is worked on, so the grid is kept small.
            const int columns = data[size - 2] % 33, rows = data[size - 1] % 17;
            const Bytes trailer(kCellTrailerBytes, 0x5A);
            const CellConversion cells = PixelsToCells(read.Pixels, columns, rows, ByteView(trailer));
            if (cells.Result == CellConversion::kConverted) {
                const Bytes member = EncodeCellPicture(cells.Picture);
                CellPicture parsed;
                Check(ParseCellPicture(ByteView(member), parsed));
                (void)RenderCells(parsed);
            }
        }
    }

    // The signature: of the bytes as a logo, as an expanded System BIOS
    // module, and of an image that holds them.
    (void)ReadLogoBitmapLayout(input);
    (void)SignatureOfLogoBitmap(input);
    (void)SignatureCheckedBySystemBios(input);
    // An image costs a pass over 128 KB or more: one input in eight (by its
    // length) is also taken as one.
    if (size % 8 == 0) {
        static BiosImage image;
        fuzz::ImageFrom(data, size, image);
        (void)FindLogoSignature(image);
        (void)ExpandFirstMember(image, 0x4000);
    }
    fuzz::DrainOutput();
    return 0;
}
