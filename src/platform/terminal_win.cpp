#include "platform/terminal.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace modfuse::terminal {
namespace {

// The standard streams carry bytes as they are: a line break is LF in a
// file and in a pipe, as on other systems, and the listing is the same byte
// for byte. Set before main runs, for every program of this library.
struct BinaryStreams {
    BinaryStreams() {
        _setmode(0, _O_BINARY);
        _setmode(1, _O_BINARY);
        _setmode(2, _O_BINARY);
    }
} g_binaryStreams;

}  // namespace

bool WriteAll(int stream, const char* data, std::size_t size) {
    while (size > 0) {
        unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
        int n = ::_write(stream, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// _isatty() holds for every character device (NUL too); a console is one
// whose mode can be read.
bool IsTerminal(int stream) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(stream));
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

int ReadInputByte() {
    const bool console = IsTerminal(kInput);
    for (;;) {
        unsigned char c;
        int n = ::_read(0, &c, 1);
        if (n == 1) {
            // A line typed on the console ends in CR LF; the CR is no part of it.
            if (console && c == '\r') continue;
            return c;
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

void ReadKeyWithoutEcho() {
    int c = ::_getch();
    // A function or arrow key comes as two codes; both are the one key.
    if (c == 0 || c == 0xE0) ::_getch();
}

}  // namespace modfuse::terminal
