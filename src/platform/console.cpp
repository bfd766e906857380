#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/messages.h"
#include "platform/terminal.h"

namespace modfuse {
namespace {

enum Channel { kOut = 0, kCon = 1, kErr = 2 };

struct State {
    // Standard output's console model: the pending row and what of it has
    // already been written out (when another channel interrupted the row).
    std::string row;
    int column = 0;
    std::size_t committed = 0;
    int rowNumber = 0;
    std::string outBuffer;  // completed rows not yet written

    bool wrapPending = false;  // a character stood in the last column; the row ends with the next one
    bool outputFailed = false;  // a write to standard output failed (a closed pipe, a full disk)
    bool capturing = false;
    CapturedOutput captured;
};

State& S() {
    static State s;
    return s;
}

void Emit(Channel ch, std::string_view text) {
    State& s = S();
    if (s.capturing) {
        (ch == kOut ? s.captured.out : ch == kCon ? s.captured.con : s.captured.err).append(text);
        return;
    }
    // The console messages share standard error with the codec's diagnostics,
    // so that a log of both channels (2>&1) keeps every message.
    int stream = ch == kOut ? terminal::kOutput : terminal::kError;
    if (!terminal::WriteAll(stream, text.data(), text.size()) && ch == kOut) s.outputFailed = true;
}

// Writes out completed rows and the unfinished part of the current row, so
// that another channel's text lands after them.
void FlushStdout(bool includePending) {
    State& s = S();
    if (includePending && s.row.size() > s.committed) {
        s.outBuffer.append(s.row, s.committed, std::string::npos);
        s.committed = s.row.size();
    }
    if (!s.outBuffer.empty()) {
        Emit(kOut, s.outBuffer);
        s.outBuffer.clear();
    }
}

void EndRow() {
    State& s = S();
    s.outBuffer.append(s.row, s.committed, std::string::npos);
    s.outBuffer.push_back('\n');
    s.row.clear();
    s.column = 0;
    s.committed = 0;
    s.wrapPending = false;
    ++s.rowNumber;
    if (s.outBuffer.size() >= 1 << 16) FlushStdout(false);
}

// Deferred wrap, as a terminal does it: a character in the last column leaves
// the cursor there, and the row ends only when another character follows. A
// line break right after it ends that same row, so an 80-character line
// followed by its line break is one row, not a row and an empty one.
void PutOut(char ch) {
    State& s = S();
    if (ch == '\n') {
        EndRow();
        return;
    }
    if (ch == '\r') {
        s.wrapPending = false;
        s.column = static_cast<int>(s.committed);
        return;
    }
    if (s.wrapPending) EndRow();
    std::size_t col = static_cast<std::size_t>(s.column);
    if (col < s.row.size()) s.row[col] = ch;
    else s.row.push_back(ch);
    if (s.column + 1 >= kConsoleColumns) {
        s.wrapPending = true;
        return;
    }
    ++s.column;
}

void OtherChannel(Channel ch, std::string_view text) {
    FlushStdout(true);
    Emit(ch, text);
}

}  // namespace

void OutText(std::string_view text) {
    for (char ch : text) PutOut(ch);
}
void ConText(std::string_view text) { OtherChannel(kCon, text); }
void OutRaw(std::string_view text) { OtherChannel(kOut, text); }
void ErrText(std::string_view text) { OtherChannel(kErr, text); }

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    OutText(text);
}
void OutWhole(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    OutRaw(text);
}
void Con(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    ConText(text);
}
void Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    ErrText(text);
}

int CursorRow() { return S().rowNumber + (S().wrapPending ? 1 : 0); }
int CursorColumn() { return S().wrapPending ? 0 : S().column; }

void MoveToColumn(int column) {
    State& s = S();
    if (column < 0 || column >= kConsoleColumns) return;
    s.wrapPending = false;
    std::size_t c = static_cast<std::size_t>(column);
    if (c < s.committed) c = s.committed;  // text already written out stays
    if (s.row.size() < c) s.row.append(c - s.row.size(), ' ');
    s.column = static_cast<int>(c);
}

void FlushOutput() { FlushStdout(true); }

void FinishOutput() {
    State& s = S();
    if (!s.row.empty() || s.column != 0 || s.wrapPending) EndRow();
    FlushStdout(true);
}

bool OutputFailed() { return S().outputFailed; }

void LineEntered() {
    State& s = S();
    if (!s.capturing && terminal::IsTerminal(terminal::kInput) && terminal::IsTerminal(terminal::kOutput)) {
        FlushStdout(true);
        s.row.clear();
        s.column = 0;
        s.committed = 0;
        s.wrapPending = false;
        ++s.rowNumber;
        return;
    }
    EndRow();
}

void BeginCapture() {
    FlushStdout(true);
    State& s = S();
    s.row.clear();
    s.column = 0;
    s.committed = 0;
    s.wrapPending = false;
    s.captured = {};
    s.capturing = true;
}

CapturedOutput EndCapture() {
    // A row that filled the last column has ended, as far as a capture can tell.
    if (S().wrapPending) EndRow();
    FlushStdout(true);
    State& s = S();
    s.row.clear();
    s.column = 0;
    s.committed = 0;
    s.wrapPending = false;
    s.capturing = false;
    CapturedOutput result = std::move(s.captured);
    s.captured = {};
    return result;
}

}  // namespace modfuse
