// The summary of an image as the JSON document of docs/json.md: the CLI's
// --json and the page's binding print the same text.
#pragma once

#include <optional>
#include <string>

#include "engine/summary.h"

namespace modfuse {

// The summary as a JSON document (docs/json.md), ending with a line break.
std::string SummaryJson(const ImageSummary& summary);
// The names of a PCI device from the process's pci.ids database
// (engine/pci_names.h); all empty when there is none.
struct PciNameSet {
    std::optional<std::string> Vendor, Device, Class;
};
PciNameSet NamesOf(const PciIds& ids);
// What an option ROM says about itself, as the `rom` object of a member.
std::string OptionRomJsonText(const OptionRomInfo& rom);
// The `kind` text of a region in that document ("system-bios", "free", ...).
const char* RegionKindName(Region::Kind kind);

}  // namespace modfuse
