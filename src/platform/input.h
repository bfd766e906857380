// Keyboard and line input from standard input. Neither call hangs when
// standard input is closed or at its end.
#pragma once

#include <cstddef>
#include <string>

namespace modfuse {

// Waits for one key without echo (raw mode on a terminal); elsewhere reads
// one byte, and the end of input means go on.
void WaitForKey();

enum class LineResult { kOk, kEnd, kTooLong };

// Reads one line (the line break is not kept). A line longer than maxLength
// is read to its end and refused with kTooLong, never cut. kEnd when the input
// ends before any byte of the line.
LineResult ReadInputLine(std::string& line, std::size_t maxLength);

}  // namespace modfuse
