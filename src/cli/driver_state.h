// The state that the driver keeps for one run: the run state that the passes
// share, and the command line that the legacy grammar reads.
#pragma once

#include <string>
#include <vector>

#include "core/run_state.h"

namespace modfuse {

struct DriverState : RunState {
    std::vector<std::string> Args;  // the argument vector; Args[0] is the program path
    std::size_t Cursor = 1;         // the keyword of the next pass
    bool SegmentConsumed = false;   // /isa: the segment argument was taken
    bool LastPassWasListing = false;
};

}  // namespace modfuse
