/*
 * Runs the binary in a forked child whose output goes to memory files, so the test can go on while
 * it works. The constructor prepares files and arguments, forks and execs; Wait polls for the end,
 * kills a late run, reaps it and then reads the files. The flag reaped_ ties the methods together:
 * once it is set, the process id may belong to another process, so neither Signal nor the
 * destructor uses it.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace modfuse::testing {
namespace {

// The child shares the file offset of its descriptor and leaves it behind its last write. pread
// keeps a position of its own, so reading starts at 0 without moving the shared one.
std::string ReadAllFrom(int fd) {
    std::string text;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// An unnamed file for a run's output, on a descriptor above the standard
// three (a test process may run with some of them closed).
int OutputFile(const char* name) {
    int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create");
    if (fd > 2) return fd;
    // If the file stayed on 1, the child's dup2 onto 1 would do nothing and leave close-on-exec
    // set, and the output would be lost at execv.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) throw std::runtime_error("fcntl");
    return moved;
}

// Opens `path` on descriptor `target` in the child; exits the child when it cannot.
void OpenOn(const std::string& path, int flags, int target) {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) ::_exit(127);
    // The child closes 0 before opening its input, so open normally returns 0 itself; closing it
    // here would take the input away again.
    if (fd != target) {
        ::dup2(fd, target);
        ::close(fd);
    }
}

}  // namespace

StartedRun::StartedRun(const std::vector<std::string>& args, const StartOptions& options) {
    outFd_ = OutputFile("modfuse-out");
    errFd_ = OutputFile("modfuse-err");

    std::vector<std::string> argvStore = {"modfuse"};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of argvStore, which must not change or go away before
    // execv.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int gone[2] = {-1, -1};
    if (options.outputReaderGone) {
        if (::pipe2(gone, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // No one reads, from the start: every write of the child fails.
        ::close(gone[0]);
        gone[0] = -1;
    }

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::setsid();
        // The folder changes before the files are opened, so relative input and output paths are
        // taken from it.
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(127);
        ::close(0);
        if (!options.inputPath.empty()) OpenOn(options.inputPath, O_RDONLY, 0);
        // A pipe without a reader wins over outputPath, which wins over capture. The output file
        // must already exist, since it is opened without O_CREAT; otherwise the child exits with
        // 127.
        if (options.outputReaderGone) ::dup2(gone[1], 1);
        else if (options.outputPath.empty()) ::dup2(outFd_, 1);
        else OpenOn(options.outputPath, O_WRONLY, 1);
        ::dup2(errFd_, 2);
        for (const auto& name : options.unset) ::unsetenv(name.c_str());
        ::execv(MODFUSE_BINARY, argv.data());
        ::_exit(127);
    }
    // The child has the writing end.
    if (gone[1] >= 0) ::close(gone[1]);
}

StartedRun::~StartedRun() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

void StartedRun::Signal(int sig) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

ProcessResult StartedRun::Wait(int timeoutMs) {
    if (reaped_) return result_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A run that ended just before the kill is still unreaped, so wait4 gives its own
            // status; otherwise signal becomes SIGKILL and exitCode stays -1.
            result_.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &status, 0, &usage);
            break;
        }
        ::usleep(1000);
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.maxRssKb = usage.ru_maxrss;
    result_.out = ReadAllFrom(outFd_);
    result_.err = ReadAllFrom(errFd_);
    return result_;
}

}  // namespace modfuse::testing
