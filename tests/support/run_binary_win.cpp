/*
 * Runs the built binary as a child process with its output, its errors and, when asked, its input
 * on pipes, and gathers what it wrote and how it ended. RunModfuse makes the pipes, starts the
 * child and closes its own copies of the child's ends. Threads then move the data while the
 * calling thread waits, and the result is returned only after they have joined.
 */
#include "support/run_binary.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/spawn_win.h"

namespace modfuse::testing {
namespace {

void ReadAll(HANDLE h, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

// CreatePipe with null attributes gives handles that are not inherited, so of the pipe ends only
// those passed through here reach the child. Holding the write end of its own input, it would
// never see that input end.
HANDLE Inheritable(HANDLE h) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

}  // namespace

RunResult RunModfuse(const std::vector<std::string>& args, const RunOptions& options) {
    HANDLE outRead, outWrite, errRead, errWrite, inRead = INVALID_HANDLE_VALUE, inWrite = INVALID_HANDLE_VALUE;
    if (!::CreatePipe(&outRead, &outWrite, nullptr, 0) || !::CreatePipe(&errRead, &errWrite, nullptr, 0))
        throw std::runtime_error("CreatePipe");
    if (options.input && !::CreatePipe(&inRead, &inWrite, nullptr, 0)) throw std::runtime_error("CreatePipe");

    std::vector<std::string> argv = {options.argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    PROCESS_INFORMATION pi{};
    bool started = win::Start(argv, options.directory, win::EnvironmentBlock(options.env, options.unset),
                              options.input ? Inheritable(inRead) : INVALID_HANDLE_VALUE, Inheritable(outWrite),
                              Inheritable(errWrite), pi);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (options.input) ::CloseHandle(inRead);
    if (!started) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        if (options.input) ::CloseHandle(inWrite);
        throw std::runtime_error("CreateProcess");
    }
    ::CloseHandle(pi.hThread);

    RunResult result;
    // Both pipes are drained while the child runs: it would block on a full one, and the wait
    // below would time out.
    std::thread outReader(ReadAll, outRead, std::ref(result.out));
    std::thread errReader(ReadAll, errRead, std::ref(result.err));
    std::thread writer;
    if (options.input) {
        writer = std::thread([&] {
            const std::string& in = *options.input;
            std::size_t done = 0;
            while (done < in.size()) {
                DWORD n = 0;
                // Capped before the cast to a 32-bit DWORD: 150000 bytes are offered as 65536,
                // 65536 and 18928.
                DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(in.size() - done, 1 << 16));
                if (!::WriteFile(inWrite, in.data() + done, chunk, &n, nullptr) || n == 0) break;
                done += n;
            }
            ::CloseHandle(inWrite);
        });
    }
    bool killed = false;
    if (options.killAfterMicroseconds >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(options.killAfterMicroseconds));
        killed = ::TerminateProcess(pi.hProcess, 137) != 0;
    }
    if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
        killed = ::TerminateProcess(pi.hProcess, 137) != 0;
        ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    if (writer.joinable()) writer.join();
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    // A child that ended before TerminateProcess, which then fails, keeps its own exit code.
    if (killed && code == 137) result.signal = 9;  // as a SIGKILL shows itself elsewhere
    else result.exitCode = static_cast<int>(code);
    return result;
}

}  // namespace modfuse::testing
