/*
 * Wraps the few system calls that differ between Windows and POSIX, so that callers see one
 * behaviour and learn of a failed folder or pipe from an empty string or false.
 */
#include "support/portable.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace modfuse::testing {

std::string MakeTempFolder(const std::string& stem) {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 rng((static_cast<unsigned long long>(seed()) << 32) ^ seed());
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + "-";
        for (int i = 0; i < 6; ++i) name.push_back(digits[rng() % 36]);
        std::filesystem::path path = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // A name already taken gives false, as an error does, so both lead to another random name,
        // up to 100 times.
        if (std::filesystem::create_directory(path, ec)) return path.string();
    }
    return {};
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with its
    // own terminator.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return {};
    return buf.data();
#endif
}

// An empty value removes the variable on Windows but sets it to empty text on POSIX.
void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
    ::unsetenv(name.c_str());
#endif
}

bool MakePipe(int fds[2]) {
#ifdef _WIN32
    return ::_pipe(fds, 1 << 16, _O_BINARY) == 0;
#else
    if (::pipe(fds) != 0) return false;
    // A closed standard channel would hand out its number to the pipe; both
    // ends are kept above the three.
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        // F_DUPFD gives the lowest free number from 3 up: a pipe on 0 and 5 has its first end
        // moved and keeps 5.
        int high = ::fcntl(fds[i], F_DUPFD, 3);
        ::close(fds[i]);
        if (high < 0) return false;
        fds[i] = high;
    }
    return true;
#endif
}

}  // namespace modfuse::testing
