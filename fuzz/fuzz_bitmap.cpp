// The bitmap converters on arbitrary files, and the way back, in memory.
#include "fuzz_support.h"
#include "payload/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size < 1) return 0;
    // The whole input is the file, so that real bitmaps seed it; its last byte
    // (trailing bytes do not disturb a bitmap) picks the settings.
    const std::uint8_t mode = data[size - 1];
    const ByteView file(data, size);
    Bytes logo, osb, standard, bmp;
    std::uint64_t recoloured = 0, changed = 0;
    ConvertToLogoBitmap(file, logo, mode & 1, static_cast<std::uint8_t>(mode & 0xF1), mode & 2,
                        (mode & 8) ? &recoloured : nullptr);
    OsbNumberPair numbers;
    numbers.given = mode & 4;
    numbers.first = 100;
    numbers.second = 200;
    ConvertToOsbBitmap(file, osb, numbers);
    ConvertToStandardLogoBitmap(file, standard, &changed);
    (void)BitmapDepth(file);
    // The way back, on the converters' output and on the raw bytes.
    LogoBitmapToBmp(ByteView(logo), bmp);
    LogoBitmapToBmp(ByteView(osb), bmp);
    LogoBitmapToBmp(ByteView(standard), bmp);
    LogoBitmapToBmp(file, bmp);
    fuzz::DrainOutput();
    return 0;
}
