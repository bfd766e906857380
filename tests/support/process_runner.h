// Starts the built binary without waiting for its end, so that a test can
// have several runs going at once or act on a run (send it a signal) while it
// works. Like RunModfuse, the run has a session of its own and no terminal;
// its output goes to unnamed files, so it never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace modfuse::testing {

struct StartOptions {
    std::string directory;   // working directory; empty: the current one
    std::string inputPath;   // standard input is opened from this file; empty: closed
    std::string outputPath;  // standard output is opened for writing on this file; empty: captured
    bool outputReaderGone = false;  // standard output is a pipe whose reading end is already closed
    std::vector<std::string> unset = {"_last"};  // variables to remove
};

struct ProcessResult : RunResult {
    bool timedOut = false;  // killed because it did not end in time
    long maxRssKb = 0;      // the largest resident set of the run
};

class StartedRun {
public:
    explicit StartedRun(const std::vector<std::string>& args, const StartOptions& options = {});
    ~StartedRun();  // a run still going is killed and reaped
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `sig` to the run unless it has been reaped.
    void Signal(int sig) const;
    // Waits for the end, at most `timeoutMs`; a run still going then is killed.
    ProcessResult Wait(int timeoutMs = 10000);

private:
    pid_t pid_ = -1;
    void* process_ = nullptr;  // Windows: the process handle
    int outFd_ = -1, errFd_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
};

}  // namespace modfuse::testing
