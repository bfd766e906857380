// The picture reader on arbitrary bytes, in memory: a header is checked
// before any pixel is decoded, and a picture that is read goes through the
// colour steps and the preview writer. Its last byte picks the settings.
#include "fuzz_support.h"
#include "payload/bitmap.h"
#include "payload/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    using fuzz::Check;
    fuzz::Setup();
    if (size < 1) return 0;
    const ByteView file(data, size);
    const std::uint8_t mode = data[size - 1];
    PictureRead read = ReadPicture(file, (mode & 1) ? "fuzz.tga" : "fuzz.bin");
    if (read.Result != PictureRead::kRead) return 0;
    const RgbPicture& picture = read.Picture;
    Check(picture.Width >= 1 && picture.Height >= 1 && picture.Width <= kMaxPictureSide &&
          picture.Height <= kMaxPictureSide);
    Check(picture.Pixels.size() == static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height));
    // Small pictures go the whole way; large ones only to the fit, so that a
    // run stays quick.
    if (picture.Pixels.size() > 256 * 256) {
        const RgbPicture fitted = FitPicture(picture, 64, 48);
        Check(fitted.Width == 64 && fitted.Height == 48);
        return 0;
    }
    const int count = 1 + (mode >> 4);
    const std::vector<Rgb> palette = MedianCutPalette(picture, count);
    Check(!palette.empty() && palette.size() <= static_cast<std::size_t>(count));
    const Pixels16 pixels = MapToPalette(picture, palette, mode & 2);
    for (std::uint8_t v : pixels.Indices) Check(v < palette.size());
    const Bytes bmp = IndexedBmp16(pixels, palette);
    Bytes logo;
    if (ConvertToLogoBitmap(ByteView(bmp), logo, mode & 4, static_cast<std::uint8_t>(mode & 0xF1), mode & 8) == 1) {
        const RgbPicture shown = RenderLogoBitmap(ByteView(logo));
        Check(shown.Width == picture.Width && shown.Height == picture.Height);
        const PictureRead back = ReadPicture(ByteView(EncodePng(shown)));
        Check(back.Result == PictureRead::kRead && back.Picture.Pixels == shown.Pixels);
    }
    fuzz::DrainOutput();
    return 0;
}
