/*
 * Copies a name up to its first zero byte, comparing as unsigned so that 0x80 and above survive.
 */
#include "core/names.h"

namespace modfuse {

std::string PrintableName(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char ch : raw) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b == 0) break;
        out.push_back(b < 0x20 || b == 0x7F ? '?' : ch);
    }
    return out;
}

}  // namespace modfuse
