#include "cli/prompts.h"

#include "platform/console.h"
#include "platform/input.h"

namespace modfuse {
namespace {

// Messages after a prompt start on a row of their own.
void StartRow() {
    if (CursorColumn() != 0) Out("\n");
}

// Prints the prompt and reads one answer. Nothing (with a message) when the
// input ended, held a NUL byte, or gave only unusable answers.
std::optional<std::string> Answer(const std::string& prompt) {
    for (int attempt = 0; attempt < kPromptAttempts; ++attempt) {
        OutText(prompt);
        std::string line;
        LineResult r = ReadInputLine(line, kMaxAnswer);
        if (r == LineResult::kOk) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        StartRow();
        if (r == LineResult::kEnd) {
            Con("No answer: the input ended; nothing was changed\n");
            return std::nullopt;
        }
        Out("The answer is longer than %zu characters.\n", kMaxAnswer);
    }
    Con("No usable answer after %d tries; nothing was changed\n", kPromptAttempts);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ConsoleQuestions::ChooseSlot() {
    if (SlotAnswer) return SlotAnswer;
    return Answer("Enter a choice:");
}

std::optional<std::string> ConsoleQuestions::ExtractName(const std::string& shown) {
    if (NameAnswer) return NameAnswer;
    return Answer("Enter an extract file Name :(" + shown + ") ");
}

bool ConsoleQuestions::MayReplace(const std::string& name) {
    if (!InputIsTerminal()) return false;
    StartRow();
    Out("%s exists. Overwrite it? (y/N) ", name.c_str());
    return AskYesOnTerminal();
}

}  // namespace modfuse
