// The three output channels, in program order:
//  - standard output, seen through a model of an 80-column console line, so that
//    reports that place text by cursor column read the same on a terminal, in a
//    pipe and in a file;
//  - the console channel, for warnings and refusals that must be seen when
//    standard output is redirected; it is written to standard error, so that
//    logs of a run (2>&1, CI) keep every message;
//  - standard error, for the codec's diagnostics and progress dots.
// Before anything goes to one channel, what is pending on the others is written.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace modfuse {

constexpr int kConsoleColumns = 80;

// printf-style output on each channel.
void Out(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Con(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Err(const char* format, ...) MODFUSE_PRINTF(1, 2);
void OutText(std::string_view text);
void ConText(std::string_view text);
void ErrText(std::string_view text);

// Text that is no console report (a JSON document): written to standard
// output as it is, past the console model and its 80-column rows, after
// everything pending.
void OutRaw(std::string_view text);
// printf-style text on standard output written as it is (OutRaw): report
// lines that the legacy tool did not print, which are never cut into rows.
void OutWhole(const char* format, ...) MODFUSE_PRINTF(1, 2);

// Cursor operations on standard output's console model. MoveToColumn(c) for
// c < 80 moves within the current row, padding with blanks, and later text
// overwrites what stands there; for c >= 80 it does nothing. A character in
// column 79 wraps the way a terminal does it: the row ends when the next
// character comes, and a line break right after it ends that same row. The
// cursor reads as standing at the start of the next row meanwhile.
int CursorRow();
int CursorColumn();
void MoveToColumn(int column);

// A line was typed at a prompt: on a terminal its echo ended the row, so the
// model starts a new row too (and writes the line break itself when the
// input does not come from a terminal that echoes it).
void LineEntered();

// Writes everything pending, including an unfinished row, to its channel.
void FlushOutput();
// The end of a run: ends an unfinished row with a line break and writes
// everything out, so that the output always ends with a line break.
void FinishOutput();
// True once a write to standard output has failed.
bool OutputFailed();

// Test support: capture the channels in memory instead of writing to file
// descriptors. While captured, nothing reaches the real channels.
struct CapturedOutput {
    std::string out, con, err;
};
void BeginCapture();
CapturedOutput EndCapture();

}  // namespace modfuse
