// Splicing a prepared component into the image's chain.
#pragma once

#include <cstdint>
#include <string>

#include "app/driver_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

struct AddInput {
    int OptionIndex = 0;
    std::uint16_t NewType = 0;
    std::uint16_t Segment = 0;
    std::string PayloadPath;   // the file whose member is spliced ("bios.rom", a ready archive, "NCPUCODE.BIN")
    bool ReadyArchive = false;
    std::string RomFileName;   // the user's file name, for messages
};

// Performs one add; gives true when the member was placed.
bool AddComponent(BiosImage& image, DriverState& state, const AddInput& input);

}  // namespace modfuse
