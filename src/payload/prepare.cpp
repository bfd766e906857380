#include "payload/prepare.h"

#include "platform/console.h"

namespace modfuse {

void RunAddPass(BiosImage&, DriverState& state, bool) {
    Con("modfuse: adding components is not available in this build\n");
    state.RecordFailure(state.OptionIndex);
}

}  // namespace modfuse
