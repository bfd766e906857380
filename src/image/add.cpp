#include "image/add.h"

namespace modfuse {

bool AddComponent(BiosImage&, DriverState&, const AddInput&) { return false; }

}  // namespace modfuse
