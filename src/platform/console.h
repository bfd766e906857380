// The three output channels, in program order:
//  - standard output, seen through a model of an 80-column console line, so that
//    reports that place text by cursor column read the same on a terminal, in a
//    pipe and in a file;
//  - the console device (/dev/tty, or standard error when there is none), for
//    warnings that must be seen when standard output is redirected;
//  - standard error, for the codec's diagnostics and progress dots.
// Before anything goes to one channel, what is pending on the others is written.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace modfuse {

constexpr int kConsoleColumns = 80;

// printf-style output on each channel.
void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Con(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OutText(std::string_view text);
void ConText(std::string_view text);
void ErrText(std::string_view text);

// Cursor operations on standard output's console model. MoveToColumn(c) for
// c < 80 moves within the current row, padding with blanks, and later text
// overwrites what stands there; for c >= 80 it does nothing. Printing a
// character in column 79 wraps to the next row at once.
int CursorRow();
int CursorColumn();
void MoveToColumn(int column);

// A line was typed at a prompt: on a terminal its echo ended the row, so the
// model starts a new row too (and writes the line break itself when the
// input does not come from a terminal that echoes it).
void LineEntered();

// Writes everything pending, including an unfinished row, to its channel.
void FlushOutput();

// Test support: capture the channels in memory instead of writing to file
// descriptors. While captured, nothing reaches the real channels.
struct CapturedOutput {
    std::string out, con, err;
};
void BeginCapture();
CapturedOutput EndCapture();

}  // namespace modfuse
