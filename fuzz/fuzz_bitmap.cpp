// The three bitmap converters on arbitrary files.
#include "cli/driver_state.h"
#include "fuzz_support.h"
#include "payload/bitmap.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size < 1) return 0;
    // The whole input is the file, so that real bitmaps seed it; its last byte
    // (trailing bytes do not disturb a bitmap) picks the settings.
    const std::uint8_t mode = data[size - 1];
    WriteWholeFile("in.bmp", ByteView(data, size));
    ConvertToLogoBitmap("in.bmp", "logo.out", mode & 1, static_cast<std::uint8_t>(mode & 0xF1), mode & 2);
    OsbNumberPair numbers;
    numbers.given = mode & 4;
    numbers.first = 100;
    numbers.second = 200;
    ConvertToOsbBitmap("in.bmp", "osb.out", numbers);
    // The way back, on the converter's output and on the raw bytes.
    ConvertToStandardBitmap("logo.out");
    WriteWholeFile("raw.logo", ByteView(data, size));
    ConvertToStandardBitmap("raw.logo");
    fuzz::DrainOutput();
    return 0;
}
