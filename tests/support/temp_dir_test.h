// A test fixture that runs each test in a fresh temporary directory, which is
// the current directory for the test (the code under test writes scratch files
// there), removed with its content afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/bytes.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/portable.h"

namespace modfuse::testing {

class CurrentTempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::string made = MakeTempFolder("modfuse-test");
        ASSERT_FALSE(made.empty());
        dir_ = made;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static Bytes Read(const std::string& path) { return FileBytes(path); }
    static void Write(const std::string& path, const Bytes& b) { ASSERT_TRUE(WriteWholeFile(path, ByteView(b))); }

    std::filesystem::path old_, dir_;
};

}  // namespace modfuse::testing
