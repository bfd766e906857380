// The table of CPU microcode updates that ends the /D listing, drawn from the
// image's summary.
#pragma once

#include <cstdint>

#include "engine/summary.h"
#include "platform/bytes.h"

namespace modfuse {

// Prints the table; called after the listing's boot-block note.
void PrintMicrocodeTable(const ImageSummary& summary);

// Prints the entries of one record (one for each update layout whose test it
// passes) with the separator that follows each, and gives the column of the
// next separator.
int PrintRecord(const MicrocodeRecord& record, int column);
// The same for the record of `length` bytes at `offset` of `buffer`.
int PrintRecord(ByteView buffer, std::uint64_t offset, int column, std::uint32_t length);

}  // namespace modfuse
