// The program's arguments and environment, as UTF-8 text on every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace modfuse {

// The arguments main() was given, argument 0 first. On Windows they are
// taken from the wide (UTF-16) command line and converted to UTF-8, so that
// a file name in any script reaches the file system intact; elsewhere they
// are main()'s own.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The value of an environment variable, nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace modfuse
