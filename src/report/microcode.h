// The table of CPU microcode updates that ends the /D listing.
#pragma once

#include <cstdint>

#include "app/driver_state.h"
#include "image/layout.h"

namespace modfuse {

// Called by the listing's walk for each member of TypeWord 0x4001 at p: its
// expansion goes to "CPU_FILE.STV" for the table.
void ExtractCpuCode(const BiosImage& image, std::uint32_t p);
// Prints the table; called after the listing's boot-block note.
void PrintMicrocodeTable(BiosImage& image, DriverState& state);

}  // namespace modfuse
