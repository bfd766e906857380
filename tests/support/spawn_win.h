// Starting the built binary on Windows, for run_binary_win.cpp and
// process_runner_win.cpp: the command line, the environment block and the
// text conversions that CreateProcessW needs.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace modfuse::testing::win {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
// One command line of arguments, quoted so that the C runtime's parse gives
// each back as it is.
std::wstring CommandLine(const std::vector<std::string>& args);
// The environment of this process with `unset` removed and `set` added, as
// the block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& set, const std::vector<std::string>& unset);
// An inheritable handle on `path` (CreateFileW's access and disposition).
HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0);
// Starts the binary; false when it cannot. The handles may be INVALID_HANDLE_VALUE (closed).
bool Start(const std::vector<std::string>& argv, const std::string& directory, const std::wstring& environment,
           HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi);

}  // namespace modfuse::testing::win
