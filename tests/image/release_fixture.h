// Shared pieces of the in-process release and extract tests: one pass of
// ReleaseOrExtract with a scripted standard input and its captured output.
#pragma once

#include "cli/prompts.h"
#include "payload/prepare.h"

#include <cstdint>
#include <string>

#include "cli/driver_state.h"
#include "image/layout.h"
#include "image/release_extract.h"
#include "platform/console.h"
#include "support/component_image.h"
#include "support/scripted_input.h"

namespace modfuse::testing {

struct ReleaseExtractPass {
    CapturedOutput out;
    DriverState state;
};

inline ReleaseExtractPass RunReleaseExtract(BiosImage& image, int optionIndex, std::uint32_t typeWord, bool extract,
                                            const std::string& input, int groupNumber = 0, bool force = false) {
    ReleaseExtractPass pass;
    ConsoleQuestions questions;  // answers from the scripted standard input
    pass.state.Ask = &questions;
    pass.state.ExtractedForm = ExtractedFileForm;
    pass.state.ErrFlag = true;
    pass.state.Force = force;
    pass.state.OptionIndex = optionIndex;
    pass.state.TypeWord = typeWord;
    pass.state.GroupNumber = groupNumber;
    ScriptedStdin stdinText(input);
    BeginCapture();
    ReleaseOrExtract(image, pass.state, extract);
    pass.out = EndCapture();
    pass.state.Ask = nullptr;
    return pass;
}

}  // namespace modfuse::testing
