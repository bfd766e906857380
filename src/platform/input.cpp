#include "platform/input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace modfuse {

static int ReadByte() {
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void WaitForKey() {
    FlushOutput();
    if (!InputIsTerminal() || !::isatty(STDOUT_FILENO)) return;
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ReadByte();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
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
        int c = ReadByte();
        if (c < 0) break;
        if (c == 0) {
            nul = true;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
        else tooLong = true;
    }
    if (any) LineEntered();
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
