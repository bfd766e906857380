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

void WaitForKey() {
    FlushOutput();
    if (::isatty(STDIN_FILENO)) {
        termios saved;
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ReadByte();
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            return;
        }
    }
    ReadByte();
}

LineResult ReadInputLine(std::string& line, std::size_t maxLength) {
    FlushOutput();
    line.clear();
    bool any = false, tooLong = false;
    for (;;) {
        int c = ReadByte();
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
        else tooLong = true;
    }
    if (any) LineEntered();
    if (tooLong) {
        line.clear();
        return LineResult::kTooLong;
    }
    if (!any) return LineResult::kEnd;
    return LineResult::kOk;
}

}  // namespace modfuse
