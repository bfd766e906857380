// What the tests need of the system that POSIX and Windows give in different
// ways: temporary folders, environment variables, pipes. Tests that need
// what only POSIX has (fork, FIFOs, symbolic links made freely, mode bits,
// owners, signals, /dev) skip themselves on Windows with
// MODFUSE_SKIP_ON_WINDOWS and say why.
#pragma once

#include <string>

namespace modfuse::testing {

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// A new empty folder in the system's temporary folder, named `stem` and a
// random suffix; empty when none can be made.
std::string MakeTempFolder(const std::string& stem);
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
// An unnamed pipe on C runtime descriptors (in binary mode on Windows).
bool MakePipe(int fds[2]);

}  // namespace modfuse::testing

// Skips the current test on Windows, giving the reason.
#define MODFUSE_SKIP_ON_WINDOWS(reason)                                          \
    do {                                                                         \
        if (::modfuse::testing::kOnWindows) GTEST_SKIP() << "POSIX only: " << reason; \
    } while (0)
