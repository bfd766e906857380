// A thin wrapper around the picture library, so that only one file sees its
// headers. Pixels are 8-bit channels, top row first, rows without padding.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

namespace modfuse {

// The size and channel count a picture's header states; false when the
// library knows no picture kind of these bytes.
bool PictureInfo(const std::uint8_t* data, int size, int& width, int& height, int& channels);
// The decoded RGBA pixels (released with FreeDecoded), or nullptr.
std::uint8_t* DecodeRgba(const std::uint8_t* data, int size, int& width, int& height);
void FreeDecoded(std::uint8_t* pixels);
// Why the last decode failed, in the library's words.
const char* DecodeFailure();
// RGB pixels resampled to outWidth x outHeight.
bool ResizeRgb(const std::uint8_t* in, int inWidth, int inHeight, std::uint8_t* out, int outWidth, int outHeight);
// RGB pixels as a PNG file.
bool WritePngRgb(const std::uint8_t* pixels, int width, int height, Bytes& out);

}  // namespace modfuse
