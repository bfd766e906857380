// Sums over image bytes, as the checksums of an image are made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace modfuse::testing {

// The 16-bit sum of the image's little-endian words.
inline std::uint16_t WordSumOf(const Bytes& d) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i + 1 < d.size(); i += 2) s += static_cast<std::uint32_t>(d[i] | (d[i + 1] << 8));
    return static_cast<std::uint16_t>(s);
}

// The 8-bit sum of the bytes from `from` up to (not including) `to`.
inline std::uint8_t ByteSumOf(const Bytes& d, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::uint8_t s = 0;
    for (std::size_t i = from; i < d.size() && i < to; ++i) s = static_cast<std::uint8_t>(s + d[i]);
    return s;
}

}  // namespace modfuse::testing
