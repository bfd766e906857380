// The views of an image's summary besides the legacy listing: JSON for
// scripts, a map of the flash in the terminal, and the report of the check
// before flashing.
#pragma once

#include <string>

#include "engine/summary.h"
#include "engine/summary_json.h"
#include "engine/verify.h"

namespace modfuse {

// SummaryJson (engine/summary_json.h) gives the summary as JSON.
// One line of `cells` cells for the whole image, a legend and one row per region.
void PrintMap(const ImageSummary& summary, int cells = 72);
// One line per finding; gives the exit code (1 on any finding).
int PrintVerify(const VerifyReport& report, const std::string& imageName);
// The text of --help, with the program's name.
std::string HelpText(const std::string& program);

}  // namespace modfuse
