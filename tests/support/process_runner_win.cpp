/*
 * Does on Windows what the POSIX runner does: starts the binary with its output in temporary files
 * and collects the result later. The constructor makes inheritable handles, starts the process and
 * closes what the child alone needs; Wait waits, ends a late run and reads the files. File handles
 * are kept in the int members through AsFd and AsHandle, and process_ stays open until the
 * destructor, so the other methods can use it after the process has ended.
 */
#include "support/process_runner.h"

#include <windows.h>
#include <psapi.h>

#include <stdexcept>

#include "support/spawn_win.h"

namespace modfuse::testing {
namespace {

// An unnamed file for a run's output: a temporary file that goes when its
// last handle is closed.
HANDLE OutputFile() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH, folder) || !::GetTempFileNameW(folder, L"mfo", 0, name))
        throw std::runtime_error("GetTempFileName");
    // TRUE makes the handle inheritable, which the child needs to write to it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // GetTempFileNameW has already created the file to reserve its name, so this opens over an
    // existing one.
    HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFile");
    return h;
}

// The child's handle shares this file position, so rewinding while it runs would move its writes
// too. Wait therefore reads after the process has ended.
std::string ReadAllFrom(HANDLE h) {
    std::string text;
    if (h == INVALID_HANDLE_VALUE) return text;
    ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

// Handles have 32 significant bits on Windows, so an int can hold one; going through intptr_t
// extends the sign and gives the same handle back.
HANDLE AsHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int AsFd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

}  // namespace

// outFd_ and errFd_ hold the files' handles; pid_ the process id, and the
// process handle is kept in result_ until the end.
StartedRun::StartedRun(const std::vector<std::string>& args, const StartOptions& options) {
    HANDLE out = OutputFile(), err = OutputFile();
    outFd_ = AsFd(out);
    errFd_ = AsFd(err);
    HANDLE in = INVALID_HANDLE_VALUE, redirected = INVALID_HANDLE_VALUE;
    if (!options.inputPath.empty()) in = win::InheritableFile(options.inputPath, GENERIC_READ, OPEN_EXISTING);
    if (!options.outputPath.empty())
        redirected = win::InheritableFile(options.outputPath, GENERIC_WRITE, OPEN_EXISTING);
    if (options.outputReaderGone) {
        HANDLE reader, writer;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&reader, &writer, &sa, 0)) throw std::runtime_error("CreatePipe");
        ::CloseHandle(reader);  // no one reads
        redirected = writer;
    }
    std::vector<std::string> argv = {"modfuse"};
    argv.insert(argv.end(), args.begin(), args.end());
    PROCESS_INFORMATION pi{};
    bool started = win::Start(argv, options.directory, win::EnvironmentBlock({}, options.unset), in,
                              redirected != INVALID_HANDLE_VALUE ? redirected : out, err, pi);
    // The child has its own inherited copies. These are closed before started is checked, so a
    // failed start closes them as well.
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (redirected != INVALID_HANDLE_VALUE) ::CloseHandle(redirected);
    if (!started) throw std::runtime_error("CreateProcess");
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<pid_t>(pi.dwProcessId);
}

StartedRun::~StartedRun() {
    if (process_) {
        // TerminateProcess returns before the process is gone, hence the wait after it.
        if (!reaped_) {
            ::TerminateProcess(process_, 137);
            ::WaitForSingleObject(process_, INFINITE);
        }
        ::CloseHandle(process_);
    }
    if (outFd_ >= 0) ::CloseHandle(AsHandle(outFd_));
    if (errFd_ >= 0) ::CloseHandle(AsHandle(errFd_));
}

// Windows has no signals to send; every one ends the run at once, as SIGKILL does.
void StartedRun::Signal(int) const {
    if (process_ && !reaped_) ::TerminateProcess(process_, 137);
}

ProcessResult StartedRun::Wait(int timeoutMs) {
    if (reaped_) return result_;
    // Anything but a finished process counts as late here, a failed wait included. A timeout of -1
    // converts to INFINITE.
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        result_.timedOut = true;
        ::TerminateProcess(process_, 137);
        ::WaitForSingleObject(process_, INFINITE);
    }
    reaped_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    // A late run reports signal 9 and leaves exitCode at -1, as on POSIX. A run ended through
    // Signal reports exit code 137 and signal 0.
    if (result_.timedOut) result_.signal = 9;
    else result_.exitCode = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS counters{};
    // The counters can still be read after the end because the handle is open. They are in bytes:
    // 8388608 gives 8192. If the call fails, maxRssKb stays 0.
    if (::GetProcessMemoryInfo(process_, &counters, sizeof counters))
        result_.maxRssKb = static_cast<long>(counters.PeakWorkingSetSize / 1024);
    // When output was redirected, nothing was written to this file and out is empty.
    result_.out = ReadAllFrom(AsHandle(outFd_));
    result_.err = ReadAllFrom(AsHandle(errFd_));
    return result_;
}

}  // namespace modfuse::testing
