// Runs the built binary in a fresh temporary directory, with helpers to put
// files there and read them back. A test is skipped when the binary is missing
// or when the in-process probes say a part it needs is not in this build.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "platform/files.h"
#include "support/run_binary.h"

namespace modfuse::testing {

class BinaryDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
        // The probes write scratch files: run them in the test's own directory.
        std::string old = std::filesystem::current_path().string();
        std::filesystem::current_path(dir_.path());
        bool ready = PartsReady();
        std::filesystem::current_path(old);
        if (!ready) GTEST_SKIP() << "layout or codec not in this build";
    }
    // Whether the parts of this build that the test needs are there.
    virtual bool PartsReady() const = 0;

    void Save(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(WriteWholeFile(dir_.file(name), ByteView(bytes)));
    }
    Bytes Load(const std::string& name) {
        Bytes b;
        EXPECT_TRUE(ReadWholeFile(dir_.file(name), b)) << name;
        return b;
    }
    RunResult Run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        RunOptions options;
        options.directory = dir_.path();
        options.input = std::move(input);
        return RunModfuse(args, options);
    }
    TempDir dir_;
};

}  // namespace modfuse::testing
