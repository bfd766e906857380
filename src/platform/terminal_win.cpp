#include "platform/terminal.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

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

// Text for the console itself goes in as UTF-16, so that names outside ASCII
// show as they are whatever the console's code page; bytes that are no UTF-8
// are taken in the console's own (OEM) code page.
bool WriteToConsole(HANDLE console, const char* data, std::size_t size) {
    if (size > (1u << 30)) return false;
    const int length = static_cast<int>(size);
    UINT page = CP_UTF8;
    int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, data, length, nullptr, 0);
    if (n <= 0) {
        page = CP_OEMCP;
        n = ::MultiByteToWideChar(page, 0, data, length, nullptr, 0);
    }
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, data, length, wide.data(), n);
    const wchar_t* at = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        DWORD done = 0;
        if (!::WriteConsoleW(console, at, left, &done, nullptr) || done == 0) return false;
        at += done;
        left -= done;
    }
    return true;
}

}  // namespace

bool WriteAll(int stream, const char* data, std::size_t size) {
    if (size == 0) return true;
    if (IsTerminal(stream)) return WriteToConsole(reinterpret_cast<HANDLE>(::_get_osfhandle(stream)), data, size);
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

int Columns(int stream) {
    if (!IsTerminal(stream)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(stream));
    if (!::GetConsoleScreenBufferInfo(h, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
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
