// Release (remove) or extract a component that is already in the image.
#pragma once

#include "app/driver_state.h"
#include "image/layout.h"

namespace modfuse {

void ReleaseOrExtract(BiosImage& image, DriverState& state, bool extract);

}  // namespace modfuse
