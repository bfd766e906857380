// Keyboard and line input from standard input. No call waits on input that
// cannot answer: the key pause happens only on a terminal, and line reads end
// at the end of the input, at a NUL byte, or after a bounded number of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace modfuse {

// True when standard input is a terminal.
bool InputIsTerminal();

// The "press any key" pause: waits for one key without echo, but only when
// standard input and standard output are both terminals; elsewhere it goes
// on at once (a pipe into a pager, output to a file, a script).
void WaitForKey();

enum class LineResult {
    kOk,
    kEnd,      // the input ended before any byte of the line, or held a NUL byte
    kTooLong,  // the line was longer than maxLength; it is refused, never cut
};

// Reads one line (the line break is not kept). A line longer than maxLength
// is read on to its end, but never more than kLineReadLimit bytes, and
// refused with kTooLong. A NUL byte ends the read with kEnd: no one types it,
// and an endless source of them (/dev/zero) must not keep the run waiting.
constexpr std::size_t kLineReadLimit = 65536;
LineResult ReadInputLine(std::string& line, std::size_t maxLength);

// Asks a y/N question that only a terminal can answer: true only for an
// answer that begins with "y" or "Y" typed on a terminal.
bool AskYesOnTerminal();

}  // namespace modfuse
