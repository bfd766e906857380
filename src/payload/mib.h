// Packs a plain text document into the paged "-MIB-" text format.
#pragma once

#include <string>

namespace modfuse {

void PackMibDocument(const std::string& source, const std::string& destination);

}  // namespace modfuse
