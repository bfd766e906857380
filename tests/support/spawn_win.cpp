/*
 * Turns UTF-8 arguments, environment changes and paths into the UTF-16 forms the Windows calls
 * take, and starts the binary with them. A caller builds the block with EnvironmentBlock and hands
 * it to Start, which makes the command line itself and gives the child the three standard handles.
 * Nothing is kept between calls.
 */
#include "support/spawn_win.h"

#include <algorithm>
#include <cwctype>

namespace modfuse::testing::win {

// The first call only counts the units, the second fills the string. Empty text returns early
// because the API fails on a length of 0.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& narrow : args) {
        std::wstring arg = Wide(narrow);
        if (!line.empty()) line.push_back(L' ');
        // An empty argument is quoted too, or it would vanish from the line.
        if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += arg;
            continue;
        }
        line.push_back(L'"');
        // Backslashes are held back until the next character shows their meaning: they are literal
        // unless a quote follows. So a\"b c becomes "a\\\"b c", while the one in a\b c stays
        // single.
        std::size_t backslashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
            else line.append(backslashes, L'\\');
            backslashes = 0;
            line.push_back(c);
        }
        line.append(backslashes * 2, L'\\');
        line.push_back(L'"');
    }
    return line;
}

// Names that differ only in case are one variable, so setting PATH replaces Path and its spelling.
// The set entries are applied last and win over unset.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& set, const std::vector<std::string>& unset) {
    std::map<std::wstring, std::wstring> vars;  // keyed by the upper-case name
    std::map<std::wstring, std::wstring> names;
    auto upper = [](std::wstring s) {
        for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
        return s;
    };
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += std::wcslen(p) + 1) {
        std::wstring entry = p;
        std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        vars[upper(name)] = entry.substr(eq + 1);
        names[upper(name)] = name;
    }
    if (block) ::FreeEnvironmentStringsW(block);
    for (const std::string& u : unset) {
        vars.erase(upper(Wide(u)));
        names.erase(upper(Wide(u)));
    }
    for (const auto& [k, v] : set) {
        vars[upper(Wide(k))] = Wide(v);
        names[upper(Wide(k))] = Wide(k);
    }
    std::wstring out;
    for (const auto& [key, value] : vars) {
        out += names[key] + L"=" + value;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// The program run is MODFUSE_BINARY whatever argv[0] says; that is only the name the child sees.
// On success the caller must close both handles in pi.
bool Start(const std::vector<std::string>& argv, const std::string& directory, const std::wstring& environment,
           HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line, so it gets a modifiable buffer.
    std::wstring line = CommandLine(argv);
    std::wstring dir = Wide(directory);
    std::wstring binary = Wide(MODFUSE_BINARY);
    std::replace(binary.begin(), binary.end(), L'/', L'\\');
    // No console: like a run in CI, without a terminal.
    return ::CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                            const_cast<wchar_t*>(environment.c_str()), dir.empty() ? nullptr : dir.c_str(), &si,
                            &pi) != 0;
}

}  // namespace modfuse::testing::win
