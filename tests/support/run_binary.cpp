// The parts of the binary runner that are the same on every system; the runs
// themselves are in run_binary_posix.cpp and run_binary_win.cpp.
#include "support/run_binary.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/portable.h"

namespace modfuse::testing {

TempDir::TempDir() {
    path_ = MakeTempFolder("modfuse-test");
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string DataPath(const std::string& relative) { return std::string(MODFUSE_TEST_DATA) + "/" + relative; }

}  // namespace modfuse::testing
