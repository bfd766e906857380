// The check before flashing. Its findings are of two kinds:
//  - damage: what would make the flashed chip hold something other than the
//    image means, or a board fail (a member that does not expand with its CRC
//    and header sum, runs past the image or its space, overlaps another, a
//    checksum block outside the image);
//  - notes: what a user may want to know but boards do not mind (bytes that
//    earlier builds left in the free space, stray bytes after the chain, the
//    bytes the closing updates would change, an IMD area that holds code).
// Only damage makes the check fail. Findings are data; nothing is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/summary.h"
#include "image/layout.h"

namespace modfuse {

struct VerifyFinding {
    std::string Kind;           // a short word for scripts: "crc", "leftover-bytes", ...
    std::uint64_t Offset = 0;   // where in the image
    std::optional<int> Member;  // the member's listing index, when it concerns one
    std::string Message;        // one line, without the image's name
};

struct VerifyReport {
    std::vector<VerifyFinding> Damage;
    std::vector<VerifyFinding> Notes;
    // Bytes that the closing updates would change: information only, since
    // many untouched vendor images keep their checksums in another form.
    std::uint64_t ClosingBytes = 0;
    bool Damaged() const { return !Damage.empty(); }
};

VerifyReport VerifyImage(const BiosImage& image, const ImageSummary& summary);

// The report as the JSON document of docs/json.md, ending with a line break.
std::string VerifyJson(const VerifyReport& report, const std::string& imageName);

}  // namespace modfuse
