// Placing a VGA option ROM into the boot block, outside the chain: stored
// behind a "BtBkVgaRom" block, or compressed into the area that a "*BT-VGA*"
// block names.
#pragma once

#include <string>

#include "core/run_state.h"
#include "image/layout.h"

namespace modfuse {

// Places the ROM `rom`, read from the file `romFileName`; prints its messages
// and records a failure for the pass's kind.
void AddBootVga(BiosImage& image, RunState& state, const std::string& romFileName, ByteView rom);

}  // namespace modfuse
