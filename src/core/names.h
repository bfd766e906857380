// Names read from an image are outside input: they are printed through one
// function that stops at the first zero byte and shows control bytes as "?".
#pragma once

#include <string>
#include <string_view>

namespace modfuse {

// The printable form of a name taken from an image: it ends at the first zero
// byte; bytes below 0x20 and 0x7F become "?"; bytes from 0x80 up are kept.
std::string PrintableName(std::string_view raw);

}  // namespace modfuse
