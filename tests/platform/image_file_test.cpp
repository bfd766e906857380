// The image file's lock and write-back, in one process: each ImageFile is an
// open of its own, so two of them meet the lock as two runs would (flock on
// POSIX, LockFileEx on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/run_binary.h"

namespace modfuse {
namespace {

using namespace std::chrono_literals;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct LockCase {
    const char* what;
    bool firstWrites, secondWrites;
    bool secondWaits;  // for the first to be gone
};

TEST(ImageFileLock, AWriterExcludesEveryOtherRunAndReadersShare) {
    const LockCase cases[] = {
        {"writer, then writer", true, true, true},
        {"writer, then reader", true, false, true},
        {"reader, then writer", false, true, true},
        {"reader, then reader", false, false, false},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::string path = dir.file("image.bin");
        ASSERT_TRUE(WriteWholeFile(path, ByteView(Text("old content"))));

        auto first = std::make_unique<ImageFile>();
        Bytes data;
        std::string message;
        ASSERT_EQ(first->Open(path, c.firstWrites, data, message), ImageFile::Status::kOpened) << message;

        std::atomic<bool> opened{false};
        std::future<Bytes> second = std::async(std::launch::async, [&] {
            ImageFile file;
            Bytes seen;
            std::string error;
            EXPECT_EQ(file.Open(path, c.secondWrites, seen, error), ImageFile::Status::kOpened) << error;
            opened = true;
            return seen;
        });
        if (c.secondWaits) {
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(opened) << "the second open did not wait for the lock";
            // The first run's write-back replaces the file; the waiting run
            // must find the new one under the name, not the old one it locked.
            if (c.firstWrites) {
                std::string error;
                ASSERT_TRUE(first->WriteBack(ByteView(Text("new content")), error)) << error;
            }
            first.reset();
        }
        ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the second open never got the lock";
        const Bytes seen = second.get();
        EXPECT_TRUE(opened);
        EXPECT_EQ(std::string(seen.begin(), seen.end()), c.secondWaits && c.firstWrites ? "new content" : "old content");
        first.reset();
        // Nothing is left beside the image: no temporary file, no old image set aside.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.bin"});
    }
}

TEST(ImageFileLock, AWriteBackKeepsTheFileWholeAndAlone) {
    testing::TempDir dir;
    const std::string path = dir.file("image.bin");
    ASSERT_TRUE(WriteWholeFile(path, ByteView(Text("first"))));
    for (const std::string& next : {std::string("second, longer"), std::string("3"), std::string("")}) {
        SCOPED_TRACE(next);
        ImageFile file;
        Bytes data;
        std::string message;
        ASSERT_EQ(file.Open(path, true, data, message), ImageFile::Status::kOpened) << message;
        std::string error;
        ASSERT_TRUE(file.WriteBack(ByteView(Text(next)), error)) << error;
        // Read while the run still holds its lock, as a listing after it would.
        Bytes now;
        ASSERT_TRUE(ReadWholeFile(path, now));
        EXPECT_EQ(std::string(now.begin(), now.end()), next);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.bin"});
}

}  // namespace
}  // namespace modfuse
