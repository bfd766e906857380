/*
 * Works on the file descriptors directly through POSIX calls, with no buffer of its own between
 * the caller and the system.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace modfuse::terminal {

bool WriteAll(int stream, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part: if 4 of 10 bytes go out, the loop continues with the
        // remaining 6.
        ssize_t n = ::write(stream, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool IsTerminal(int stream) { return ::isatty(stream) == 1; }

int Columns(int stream) {
    if (!IsTerminal(stream)) return 0;
    struct winsize size {};
    if (::ioctl(stream, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int ReadInputByte() {
    // Unsigned, so that byte 0xFF returns as 255 and cannot be mistaken for -1.
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

void ReadKeyWithoutEcho() {
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    // Without ICANON the read returns at one key instead of waiting for a line break.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ReadInputByte();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace modfuse::terminal
