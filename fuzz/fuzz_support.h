// Shared set-up of the fuzz targets: a private scratch folder as the current
// directory (made once per process), standard input at its end, and the
// output channels captured in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse::fuzz {

// Once per process: enter a fresh temporary folder, point standard input at
// /dev/null and capture the output channels.
void Setup();
// Drops what the channels collected so far (keeps memory flat).
void DrainOutput();
// The bytes of an image from fuzz bytes: at least 128 KB, the bytes at its
// start (odd first byte) or at its end (even first byte), the rest erased.
Bytes ImageBytes(const std::uint8_t* data, std::size_t size);
// ImageBytes as a BiosImage named "fuzz.bin" with its regions located.
BiosImage ImageFrom(const std::uint8_t* data, std::size_t size);

}  // namespace modfuse::fuzz
