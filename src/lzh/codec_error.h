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

// A member whose header claims more than any component holds: refused as
// damaged before anything is expanded. Unlike the codec's own fatal errors,
// it is reported on the console channel.
class DamagedMemberError : public CodecError {
public:
    using CodecError::CodecError;
};

[[noreturn]] inline void ThrowCodecError(const std::string& message) { throw CodecError(message); }

}  // namespace modfuse
