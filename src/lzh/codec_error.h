// The codec's fatal errors ("Header sum error", "Bad table", "Can't read", ...).
// They travel up to main, which prints the message and a newline on standard
// output, writes nothing back to the image, and ends the run with exit code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace modfuse {

class CodecError : public std::runtime_error {
public:
    explicit CodecError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void ThrowCodecError(const std::string& message) { throw CodecError(message); }

}  // namespace modfuse
