// The /D listing of the components in the image.
#pragma once

#include "app/driver_state.h"
#include "image/layout.h"

namespace modfuse {

void ListComponents(BiosImage& image, DriverState& state);

}  // namespace modfuse
