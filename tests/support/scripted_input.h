// In-process test helpers for code that reads answers from standard input and
// writes scratch files into the current directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/portable.h"

namespace modfuse::testing {

// Feeds `text` to standard input (fd 0) through a pipe for the lifetime of the
// object; the end of the text is the end of input.
class ScriptedStdin {
public:
    explicit ScriptedStdin(const std::string& text) {
        int fds[2];
        if (!MakePipe(fds)) std::abort();
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~ScriptedStdin() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        } else {
            ::close(0);
        }
    }
    ScriptedStdin(const ScriptedStdin&) = delete;
    ScriptedStdin& operator=(const ScriptedStdin&) = delete;

private:
    int saved_ = -1;
};

// A fresh temporary directory that is the current directory for the lifetime
// of the object; removed with its content afterwards.
class ScratchDir {
public:
    ScratchDir() {
        saved_ = std::filesystem::current_path();
        std::string made = MakeTempFolder("modfuse-test");
        if (made.empty()) std::abort();
        path_ = made;
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::filesystem::current_path(saved_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path saved_, path_;
};

}  // namespace modfuse::testing
