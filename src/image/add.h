// Splicing a prepared component into the image's chain.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

// OptionIndex values of the kinds with their own add rules (the slot
// families' rules come from their table in the catalogue).
constexpr int kOptionVga = 1;
constexpr int kOptionPci = 13;
constexpr int kOptionIsa = 17;
constexpr int kOptionNoCompress = 54;
constexpr int kOptionNcCpuCode = 71;

constexpr std::uint16_t kCpuCodeType = 0x4001;

struct AddInput {
    int OptionIndex = 0;
    std::uint16_t NewType = 0;
    std::uint16_t Segment = 0;
    Bytes Payload;             // the one-member archive to splice (for /NC_CPUCODE the raw block)
    bool ReadyArchive = false; // the payload is the user's own archive file
    std::string RomFileName;   // the user's file name, for messages
    Bytes RomFile;             // the user's file, for the ROM checks of the option-ROM families
};

enum class AddResult {
    kPlaced,   // the member (or the non-compressed CPU code block) is in the image
    kRefused,  // a message was printed and the image is as it was before the add; the next pass runs
    kAborted,  // the ROM check refused the file; state.AbortFlag is set
};

// Performs one add on image.Data. A refused add leaves every byte of the
// image as it was before the add, replaced members included. For
// /NC_CPUCODE it leaves the new block's file offset in state.PendingFreeAddress.
AddResult AddComponent(BiosImage& image, RunState& state, const AddInput& input);

}  // namespace modfuse
