#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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

    int conFd = -2;  // -2: not yet opened
    bool capturing = false;
    CapturedOutput captured;
};

State& S() {
    static State s;
    return s;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing output channel
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int ConsoleFd() {
    State& s = S();
    if (s.conFd == -2) {
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        s.conFd = fd >= 0 ? fd : STDERR_FILENO;
    }
    return s.conFd;
}

void Emit(Channel ch, std::string_view text) {
    State& s = S();
    if (s.capturing) {
        (ch == kOut ? s.captured.out : ch == kCon ? s.captured.con : s.captured.err).append(text);
        return;
    }
    int fd = ch == kOut ? STDOUT_FILENO : ch == kCon ? ConsoleFd() : STDERR_FILENO;
    WriteAll(fd, text.data(), text.size());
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
    ++s.rowNumber;
    if (s.outBuffer.size() >= 1 << 16) FlushStdout(false);
}

void PutOut(char ch) {
    State& s = S();
    if (ch == '\n') {
        EndRow();
        return;
    }
    if (ch == '\r') {
        s.column = static_cast<int>(s.committed);
        return;
    }
    std::size_t col = static_cast<std::size_t>(s.column);
    if (col < s.row.size()) s.row[col] = ch;
    else s.row.push_back(ch);
    ++s.column;
    if (s.column >= kConsoleColumns) EndRow();
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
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
void ErrText(std::string_view text) { OtherChannel(kErr, text); }

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    OutText(text);
}
void Con(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    ConText(text);
}
void Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    ErrText(text);
}

int CursorRow() { return S().rowNumber; }
int CursorColumn() { return S().column; }

void MoveToColumn(int column) {
    State& s = S();
    if (column < 0 || column >= kConsoleColumns) return;
    std::size_t c = static_cast<std::size_t>(column);
    if (c < s.committed) c = s.committed;  // text already written out stays
    if (s.row.size() < c) s.row.append(c - s.row.size(), ' ');
    s.column = static_cast<int>(c);
}

void FlushOutput() { FlushStdout(true); }

void LineEntered() {
    State& s = S();
    if (!s.capturing && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        FlushStdout(true);
        s.row.clear();
        s.column = 0;
        s.committed = 0;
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
    s.captured = {};
    s.capturing = true;
}

CapturedOutput EndCapture() {
    FlushStdout(true);
    State& s = S();
    s.row.clear();
    s.column = 0;
    s.committed = 0;
    s.capturing = false;
    CapturedOutput result = std::move(s.captured);
    s.captured = {};
    return result;
}

}  // namespace modfuse
