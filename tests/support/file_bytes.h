// Reading a whole file in a test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "platform/files.h"

namespace modfuse::testing {

// The whole content of a file; a file that cannot be read fails the test.
inline Bytes FileBytes(const std::string& path) {
    Bytes out;
    EXPECT_TRUE(ReadWholeFile(path, out)) << path;
    return out;
}

}  // namespace modfuse::testing
