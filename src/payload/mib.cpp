#include "payload/mib.h"

namespace modfuse {

void PackMibDocument(const std::string&, const std::string&) {}

}  // namespace modfuse
