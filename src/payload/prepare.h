// An add pass: choose and prepare the payload, then splice it into the image
// (or place it in the boot block for /btvga).
#pragma once

#include "core/run_state.h"
#include "image/layout.h"

namespace modfuse {

// `hasRomFile`: the pass's operand names a file (state.RomFileName); without
// it the kind's default payload is taken, if it has one.
void RunAddPass(BiosImage& image, RunState& state, bool hasRomFile);
// The same with the RomFile's bytes at hand (named state.RomFileName);
// nullptr: the kind's default payload.
void RunAddPass(BiosImage& image, RunState& state, const Bytes* romFile);

// The file that extract writes of a component: logos and EPA pictures as BMP
// files (a LogoBitmap that does not hold a picture of its size is left as it
// is, with a note), the rest as it expands. The hook of RunState::ExtractedForm.
void ExtractedFileForm(int optionIndex, const std::string& fileName, Bytes& data);

}  // namespace modfuse
