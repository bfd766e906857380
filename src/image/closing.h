// The closing updates after the last pass: the free-address record and the
// image's checksums.
#pragma once

#include "core/run_state.h"
#include "image/layout.h"

namespace modfuse {

void ClosingPass(BiosImage& image, RunState& state);

}  // namespace modfuse
