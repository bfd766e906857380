#include "image/release_extract.h"

#include "platform/console.h"

namespace modfuse {

void ReleaseOrExtract(BiosImage&, DriverState& state, bool extract) {
    Con("modfuse: %s is not available in this build\n", extract ? "extract" : "release");
    state.RecordFailure(state.OptionIndex);
}

}  // namespace modfuse
