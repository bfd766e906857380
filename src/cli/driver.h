// The program's entry: banner, argument forms, usage screens, the passes over
// the keywords, the end phase and the exit code.
#pragma once

#include "cli/driver_state.h"

namespace modfuse {

int RunProgram(int argc, char** argv);

// How the command line is read: the usage screens are due, the image name is
// missing because _last is not set, the processing stopped at once (a /group
// number without a group text), or the image is named and Cursor stands at the
// first keyword. Fills ErrFlag, GroupNumber, NoReserve, OsbNumbers, ImageName
// and Cursor in `state` (whose Args hold the argument vector).
enum class ArgumentForm { kUsage, kNoLastVariable, kStopped, kImage };
ArgumentForm DecideArgumentForm(DriverState& state);

}  // namespace modfuse
