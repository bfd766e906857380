// The /D listing of the components in the image, drawn from its summary.
#pragma once

#include "cli/driver_state.h"
#include "engine/summary.h"
#include "image/layout.h"

namespace modfuse {

// Prints the listing of `summary` under the name `imageName`.
void PrintListing(const ImageSummary& summary, const std::string& imageName);
// Summarizes the image and prints its listing.
void ListComponents(BiosImage& image, DriverState& state);

}  // namespace modfuse
