/*
 * Copies arguments and environment values into strings of their own, bytes unchanged.
 */
#include "platform/process.h"

#include <cstdlib>

namespace modfuse {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing gives an empty string, not nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace modfuse
