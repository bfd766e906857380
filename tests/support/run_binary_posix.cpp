/*
 * Runs the binary once from start to end and returns its output and its status. RunModfuse makes
 * the pipes, forks, and in the child connects them, sets folder and environment and execs. The
 * parent closes the child's ends, feeds the input, kills the run early if asked, and reads both
 * outputs together until they close or time runs out. Reaping comes last and supplies the exit
 * code or signal.
 */
#include "support/run_binary.h"

#include "support/portable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace modfuse::testing {

RunResult RunModfuse(const std::vector<std::string>& args, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    // MakePipe keeps both ends above the standard channels, so that a test
    // process run with one of them closed cannot have it handed out here.
    if (!MakePipe(outPipe) || !MakePipe(errPipe)) throw std::runtime_error("pipe");
    if (options.input && !MakePipe(inPipe)) throw std::runtime_error("pipe");

    std::vector<std::string> argvStore;
    argvStore.push_back(options.argv0);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::setsid();
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // The child drops its copy of the writing end as well; while that was open, its standard
        // input would never reach an end.
        if (options.input) {
            ::dup2(inPipe[0], 0);
            ::close(inPipe[0]);
            ::close(inPipe[1]);
        } else {
            ::close(0);
        }
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(127);
        // Removal comes before setting, so a variable named in both lists ends up set.
        for (const auto& name : options.unset) ::unsetenv(name.c_str());
        for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execv(MODFUSE_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (options.input) {
        ::close(inPipe[0]);
        const std::string& in = *options.input;
        std::size_t done = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (done < in.size()) {
            ssize_t n = ::write(inPipe[1], in.data() + done, in.size() - done);
            // With SIGPIPE ignored, writing to a child that no longer reads fails here and ends
            // the feed, where the signal would have killed the test process.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(inPipe[1]);
    }

    // Output written before the kill remains in the pipes and is still read below.
    if (options.killAfterMicroseconds >= 0) {
        ::usleep(static_cast<useconds_t>(options.killAfterMicroseconds));
        ::kill(pid, SIGKILL);
    }
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int open = 2;
    while (open > 0) {
        // Worked out anew on each turn, so steady output cannot stretch the limit: with 60 seconds
        // allowed and 59.5 gone, poll gets 500 ms.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        int r = ::poll(fds, 2, left);
        // An interrupted poll has not filled in revents, so they must not be looked at.
        if (r < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come while data is left, so the channel is read until read gives 0 and
            // is not closed on the hang-up itself.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other channel can go on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 127 can also come from the child above, when chdir or execv failed. A killed run leaves
    // exitCode at -1 and sets signal.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace modfuse::testing
