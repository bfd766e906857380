// Runs the built modfuse binary the way CI does: in a chosen directory, in a
// new session without a controlling terminal (so the console channel is
// standard error), with standard input closed or fed from a string.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace modfuse::testing {

struct RunResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;
    std::string out;    // standard output
    std::string err;    // standard error (the console channel too)
};

struct RunOptions {
    std::string directory;                // working directory; empty: the current one
    std::optional<std::string> input;     // standard input; nullopt: closed
    std::string argv0 = "modfuse";        // what the program sees as argument 0
    std::map<std::string, std::string> env;  // variables to set
    std::vector<std::string> unset = {"_last"};  // variables to remove
    int timeoutSeconds = 60;
    int killAfterMicroseconds = -1;  // SIGKILL the process this long after its start
};

RunResult RunModfuse(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

// Reads a file of the test data folder.
std::string DataPath(const std::string& relative);

}  // namespace modfuse::testing
