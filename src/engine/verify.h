// The check before flashing: every member expands with its CRC and header
// sum intact, the chain walks to its end marker, no member reaches past the
// space, and the free space is erased. Findings are data; nothing is printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/summary.h"
#include "image/layout.h"

namespace modfuse {

struct VerifyReport {
    std::vector<std::string> Findings;  // one line each; any finding is damage
    // Bytes that the closing updates would change: information only, since
    // many untouched vendor images keep their checksums in another form.
    std::uint64_t ClosingBytes = 0;
};

VerifyReport VerifyImage(const BiosImage& image, const ImageSummary& summary);

}  // namespace modfuse
