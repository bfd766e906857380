// The table of CPU microcode updates that ends the /D listing.
#pragma once

#include <cstdint>

#include "app/driver_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

// Called by the listing's walk for each member of TypeWord 0x4001 at p: its
// expansion is kept in memory for the table. The last such member counts.
void ExtractCpuCode(const BiosImage& image, std::uint32_t p);
// Prints the table; called after the listing's boot-block note.
void PrintMicrocodeTable(BiosImage& image, DriverState& state);

// Tests the record of `length` bytes at `offset` of `buffer` for both update
// layouts, prints an entry for each test it passes with the separator that
// follows it, and gives the column of the next separator.
int PrintRecord(ByteView buffer, std::uint64_t offset, int column, std::uint32_t length);

}  // namespace modfuse
