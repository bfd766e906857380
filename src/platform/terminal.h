// The system's side of the console and of input: raw writes to standard
// output and standard error, terminal detection, byte and key reads. Used by
// console.cpp and input.cpp; terminal_posix.cpp and terminal_win.cpp hold the
// two systems' ways.
#pragma once

#include <cstddef>

namespace modfuse::terminal {

constexpr int kInput = 0, kOutput = 1, kError = 2;

// Writes every byte to standard output or standard error, exactly as given
// (no line break translation); false when a write fails.
bool WriteAll(int stream, const char* data, std::size_t size);
// True when the stream is a terminal (on Windows: a console).
bool IsTerminal(int stream);
// The width of the terminal the stream writes to, in characters; 0 when
// the stream is no terminal or its width cannot be told.
int Columns(int stream);
// One byte of standard input, -1 at its end or on an error.
int ReadInputByte();
// Waits for one key on the terminal without echoing it.
void ReadKeyWithoutEcho();

}  // namespace modfuse::terminal
