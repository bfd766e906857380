#include "image/closing.h"

namespace modfuse {

void ClosingPass(BiosImage&, DriverState&) {}

}  // namespace modfuse
