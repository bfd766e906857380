#include "platform/process.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/win_text.h"

// The C runtime's parse of the wide command line: the same splitting and
// quoting rules as the narrow argv, without the loss of characters outside
// the ANSI code page.
struct _startupinfo;
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, _startupinfo* info);

namespace modfuse {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int wideCount = 0;
    wchar_t** wideArgs = nullptr;
    wchar_t** wideEnv = nullptr;
    int newMode[4] = {0, 0, 0, 0};  // the runtime's _startupinfo: one int
    std::vector<std::string> args;
    if (__wgetmainargs(&wideCount, &wideArgs, &wideEnv, 0, reinterpret_cast<_startupinfo*>(newMode)) == 0 &&
        wideArgs && wideCount == argc) {
        for (int i = 0; i < wideCount; ++i) args.push_back(win::Utf8(wideArgs[i], std::wcslen(wideArgs[i])));
        return args;
    }
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    const wchar_t* value = ::_wgetenv(win::Wide(name).c_str());
    if (!value) return std::nullopt;
    return win::Utf8(value, std::wcslen(value));
}

}  // namespace modfuse
