// The summary of an image as the JSON document of docs/json.md: the CLI's
// --json and the page's binding print the same text.
#pragma once

#include <string>

#include "engine/summary.h"

namespace modfuse {

// The summary as a JSON document (docs/json.md), ending with a line break.
std::string SummaryJson(const ImageSummary& summary);
// The `kind` text of a region in that document ("system-bios", "free", ...).
const char* RegionKindName(Region::Kind kind);

}  // namespace modfuse
