// A run that is killed at any moment leaves the image either as it was or as
// the complete result, never a mixture.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

TEST(CrashSafety, KilledMultiPassRunsLeaveOldOrNewImage) {
    TempDir dir;
    const Bytes original = SampleImage();
    // Payloads big enough that compressing them takes a while.
    WriteWholeFile(dir.file("a.bin"), ByteView(Pattern(200000, 11)));
    Bytes text;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "line " + std::to_string(i) + " of a document that compresses well\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    WriteWholeFile(dir.file("b.txt"), ByteView(text));
    const std::vector<std::string> args = {"image.bin", "/oem0", "a.bin", "/oem1", "b.txt", "/logo", "release"};

    WriteWholeFile(dir.file("image.bin"), ByteView(original));
    RunResult full = RunModfuse(args, {.directory = dir.path()});
    ASSERT_EQ(full.exitCode, 0) << full.out << full.err;
    Bytes result;
    ASSERT_TRUE(ReadWholeFile(dir.file("image.bin"), result));

    std::mt19937 rng(1234);
    int sawOld = 0, sawNew = 0;
    for (int i = 0; i < 40; ++i) {
        WriteWholeFile(dir.file("image.bin"), ByteView(original));
        RunOptions o{.directory = dir.path()};
        o.killAfterMicroseconds = static_cast<int>(rng() % 60000);
        RunModfuse(args, o);
        Bytes after;
        ASSERT_TRUE(ReadWholeFile(dir.file("image.bin"), after));
        ASSERT_TRUE(after == original || after == result) << "a mixture after a kill at " << o.killAfterMicroseconds;
        (after == original ? sawOld : sawNew)++;
    }
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}

}  // namespace
}  // namespace modfuse::testing
