// The three bitmap converters on arbitrary files.
#include "app/driver_state.h"
#include "fuzz_support.h"
#include "payload/bitmap.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    WriteWholeFile("in.bmp", ByteView(data + 1, size - 1));
    ConvertToLogoBitmap("in.bmp", "logo.out", mode & 1, static_cast<std::uint8_t>(mode & 0xF1), mode & 2);
    OsbNumberPair numbers;
    numbers.given = mode & 4;
    numbers.first = 100;
    numbers.second = 200;
    ConvertToOsbBitmap("in.bmp", "osb.out", numbers);
    // The way back, on the converter's output and on the raw bytes.
    ConvertToStandardBitmap("logo.out");
    WriteWholeFile("raw.logo", ByteView(data + 1, size - 1));
    ConvertToStandardBitmap("raw.logo");
    fuzz::DrainOutput();
    return 0;
}
