// The checks of an option ROM that is about to be added, made before it is
// compressed and before the image is touched: the signature and the ISA
// checksum of the slot families, the declared length, the ROM's own
// checksum (or its correction on request) and the PCI data structure.
#pragma once

#include "payload/payload_rules.h"

namespace modfuse {

// True when the pass adds an option ROM: a slot family, the boot-block VGA
// ROM, or /other with a type word of the families' range.
bool IsOptionRomPass(const RunState& state);

// Checks the RomFile of an option-ROM pass; false when the add is refused
// (the message is out, the failure recorded). With --fix-rom-checksum the
// corrected ROM replaces in.File (and in.Head), so that the copy that is
// added is the corrected one; the user's file is never written.
bool CheckOptionRomFile(PassInput& in);

}  // namespace modfuse
