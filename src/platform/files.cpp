// The file helpers that are the same on every system; the rest is in
// files_posix.cpp and files_win.cpp.
#include "platform/files.h"

namespace modfuse {

std::string BaseName(const std::string& path) {
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        start = 2;
    std::size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos && cut + 1 > start) start = cut + 1;
    return path.substr(start);
}

}  // namespace modfuse
