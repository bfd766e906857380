// Packs a plain text document into the paged "-MIB-" text format.
#pragma once

#include <string>

#include "platform/bytes.h"

namespace modfuse {

// Reads `source` as raw bytes and writes the packed document to `destination`.
void PackMibDocument(const std::string& source, const std::string& destination);
// The packing itself.
Bytes PackMibBytes(ByteView text);

}  // namespace modfuse
