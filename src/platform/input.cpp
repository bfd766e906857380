/*
 * Reads keys and lines through the terminal layer, calling FlushOutput before it waits.
 * AskYesOnTerminal builds on ReadInputLine, which takes input byte by byte and calls LineEntered
 * once anything but a NUL was read.
 */
#include "platform/input.h"

#include "platform/console.h"
#include "platform/terminal.h"

namespace modfuse {

bool InputIsTerminal() { return terminal::IsTerminal(terminal::kInput); }

void WaitForKey() {
    FlushOutput();
    if (!InputIsTerminal() || !terminal::IsTerminal(terminal::kOutput)) return;
    terminal::ReadKeyWithoutEcho();
}

LineResult ReadInputLine(std::string& line, std::size_t maxLength) {
    FlushOutput();
    line.clear();
    bool any = false, tooLong = false, nul = false;
    for (std::size_t taken = 0;; ++taken) {
        if (taken >= kLineReadLimit) {
            tooLong = true;
            break;
        }
        int c = terminal::ReadInputByte();
        if (c < 0) break;
        if (c == 0) {
            nul = true;
            break;
        }
        any = true;
        if (c == '\n') break;
        // Excess bytes are still consumed, so the next call starts on a new line: with maxLength
        // 3, "abcd" gives kTooLong.
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
        else tooLong = true;
    }
    if (any) LineEntered();
    // A bare line break sets any, so an empty line is kOk, as is a last line without a break.
    if (nul || (!any && !tooLong)) {
        line.clear();
        return LineResult::kEnd;
    }
    if (tooLong) {
        line.clear();
        return LineResult::kTooLong;
    }
    return LineResult::kOk;
}

bool AskYesOnTerminal() {
    if (!InputIsTerminal()) return false;
    std::string line;
    if (ReadInputLine(line, 16) != LineResult::kOk) return false;
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

}  // namespace modfuse
