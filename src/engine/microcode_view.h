// The microcode records of an image for people and for files: a table of
// every record with its whole header and what is wrong with it, and the
// records as the files that microcode collections hold. Built from the
// summary; nothing is printed and nothing is written here.
#pragma once

#include <string>
#include <vector>

#include "engine/summary.h"

namespace modfuse {

// Whole lines, one per record, with a heading and a closing count; flags
// duplicates, superseded records and bad checksums.
std::string MicrocodeTableText(const ImageSummary& summary);

// The place of a record in words: "boot block", "component", "non-compressed block".
const char* MicrocodePlaceName(MicrocodeRecord::Source from);

struct MicrocodeFile {
    std::string Name;  // cpuSSSSS_platPP_verRRRRRRRR_YYYY-MM-DD.bin
    const MicrocodeRecord* Record = nullptr;
};
// Every record laid out as an update, from every place, with its file name.
// A record whose name an earlier one took gets "_2", "_3", ... before
// ".bin", unless it is the same bytes (then it is left out).
std::vector<MicrocodeFile> MicrocodeFiles(const ImageSummary& summary);

}  // namespace modfuse
