// The closing updates after the last pass: the free-address record and the
// image's checksums.
#pragma once

#include "app/driver_state.h"
#include "image/layout.h"

namespace modfuse {

void ClosingPass(BiosImage& image, DriverState& state);

}  // namespace modfuse
