// --list: the listing for people. One whole line per member in the chain's
// order, with its place, type, sizes, CRC state, name and what it is; then
// the non-compressed CPU code block, the boot-block VGA ROM and the free space.
#pragma once

#include <string>
#include <vector>

#include "engine/summary.h"

namespace modfuse {

// The lines of the listing, without line breaks. `width` > 0: long names are
// shortened in the middle so that a line fits, where it can; 0: nothing is
// ever shortened.
std::vector<std::string> ListLines(const ImageSummary& summary, int width = 0);
// Prints the lines on standard output, whole, shortened only when standard
// output is a terminal narrower than a line.
void PrintList(const ImageSummary& summary);

}  // namespace modfuse
