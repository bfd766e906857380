// The closing updates after the last pass: the free-address record and the
// image's checksums.
#pragma once

#include "core/run_state.h"
#include "image/layout.h"

namespace modfuse {

void ClosingPass(BiosImage& image, RunState& state);
// Whether the image's IMD area holds data of its own (boot-block code in some
// layouts), which the closing updates keep and leave out of the checksum word.
bool ImdAreaHoldsCode(const BiosImage& image);

}  // namespace modfuse
