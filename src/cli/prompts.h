// The console's answers to the questions of a pass: the slot menu and the
// extract-name prompt read a line from standard input, unless --slot or
// --name answered them on the command line; a file is replaced only after a
// "y" typed on a terminal.
#pragma once

#include <optional>
#include <string>

#include "cli/driver_state.h"

namespace modfuse {

class ConsoleQuestions : public Questions {
public:
    std::optional<std::string> SlotAnswer;  // --slot
    std::optional<std::string> NameAnswer;  // --name

    std::optional<std::string> ChooseSlot() override;
    std::optional<std::string> ExtractName(const std::string& shown) override;
    bool MayReplace(const std::string& name) override;
};

// The longest answer line taken from standard input.
constexpr std::size_t kMaxAnswer = 255;
// How many answers a prompt takes that it cannot use (a line too long to be
// one) before the pass fails; a script that feeds it garbage must not loop.
constexpr int kPromptAttempts = 3;

}  // namespace modfuse
