// Helpers shared by the member codec tests: test data, a scratch directory
// that is also the current directory, running a piece of a test in a fresh
// child process, and a bit writer for hand-made lh5 streams.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/files.h"
#include "support/portable.h"

namespace modfuse::codec_testing {

inline std::string CodecData(const std::string& relative) { return std::string(MODFUSE_TEST_DATA) + "/" + relative; }

inline Bytes ReadBytes(const std::string& path) {
    Bytes b;
    if (!ReadWholeFile(path, b)) b.clear();
    return b;
}

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random bytes (xorshift).
inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed ? seed : 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

// A fresh directory that is the current directory while the object lives.
class ScratchDir {
public:
    ScratchDir() {
        old_ = std::filesystem::current_path();
        path_ = modfuse::testing::MakeTempFolder("modfuse-codec");
        if (!path_.empty()) std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::filesystem::path old_;
    std::string path_;
};

// The exit code for a child's body: what it returns, 98 when it throws.
inline int ChildCode(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        return 98;
    }
}

}  // namespace modfuse::codec_testing

// Runs `body` (int()) in a fresh child process and expects it to return 0.
// A death test: forked where there is fork(); on Windows the test binary runs
// this test again up to here, so the body checks inside the child what the
// child made. The body ends with std::_Exit, so it runs no test framework code.
#define EXPECT_ZERO_IN_CHILD(body)                                                                \
    EXPECT_EXIT(std::_Exit(::modfuse::codec_testing::ChildCode(body)), ::testing::ExitedWithCode(0), "")

namespace modfuse::codec_testing {

// Writes bits most significant first, as the lh5 stream holds them.
class BitWriter {
public:
    void Put(int n, std::uint32_t value) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((value >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    // Pads the last byte with zero bits and gives the bytes.
    Bytes Finish() {
        Bytes b = out_;
        if (bits_) b.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
        return b;
    }

private:
    Bytes out_;
    std::uint8_t acc_ = 0;
    int bits_ = 0;
};

// Reads bits most significant first.
class BitReader {
public:
    explicit BitReader(const Bytes& b) : b_(b) {}
    std::uint32_t Get(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const std::size_t byte = pos_ / 8;
            const int bit = 7 - static_cast<int>(pos_ % 8);
            v = (v << 1) | (byte < b_.size() ? (b_[byte] >> bit) & 1u : 0u);
            ++pos_;
        }
        return v;
    }
    std::size_t Position() const { return pos_; }

private:
    const Bytes& b_;
    std::size_t pos_ = 0;
};

}  // namespace modfuse::codec_testing
