// Release (remove) or extract a component that is already in the image.
#pragma once

#include "core/run_state.h"
#include "image/layout.h"

namespace modfuse {

void ReleaseOrExtract(BiosImage& image, RunState& state, bool extract);

}  // namespace modfuse
