// An add pass: choose and prepare the payload, then splice it into the image
// (or place it in the boot block for /btvga).
#pragma once

#include "app/driver_state.h"
#include "image/layout.h"

namespace modfuse {

// `hasRomFile`: the pass's operand names a file (state.RomFileName); without
// it the kind's default payload is taken, if it has one.
void RunAddPass(BiosImage& image, DriverState& state, bool hasRomFile);
// The same with the RomFile's bytes at hand (named state.RomFileName);
// nullptr: the kind's default payload.
void RunAddPass(BiosImage& image, DriverState& state, const Bytes* romFile);

}  // namespace modfuse
