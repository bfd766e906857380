#include "report/listing.h"

#include "platform/console.h"

namespace modfuse {

void ListComponents(BiosImage&, DriverState& state) {
    Con("modfuse: the listing is not available in this build\n");
    state.RecordFailure(state.OptionIndex);
}

}  // namespace modfuse
