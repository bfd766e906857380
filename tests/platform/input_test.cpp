/*
 * Checks console line input and the key wait by putting a pipe in place of file descriptor 0, so
 * no terminal is needed. Each test keeps a StdinFeed alive around its reads, and its destructor
 * puts the former descriptor back for the next test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/input.h"
#include "support/portable.h"

namespace modfuse {
namespace {

// Feeds `text` to standard input for the duration of the object.
class StdinFeed {
public:
    explicit StdinFeed(const std::string& text) {
        saved_ = ::dup(0);
        int p[2];
        EXPECT_TRUE(testing::MakePipe(p));
        // The text is written before anything reads the pipe, so it must fit the pipe's buffer, or
        // this write would block.
        EXPECT_EQ(::write(p[1], text.data(), text.size()), static_cast<int>(text.size()));
        ::close(p[1]);
        ::dup2(p[0], 0);
        ::close(p[0]);
    }
    ~StdinFeed() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(LineInput, ReadsLinesOneAtATimeAndRefusesLongOnes) {
    // With a limit of 10, the 20 letters are refused and consumed up to their newline, so the next
    // read gets "last", which counts as a line without one.
    StdinFeed feed("3\n\n" + std::string(20, 'a') + "\nlast");
    std::string line;
    EXPECT_EQ(ReadInputLine(line, 10), LineResult::kOk);
    EXPECT_EQ(line, "3");
    EXPECT_EQ(ReadInputLine(line, 10), LineResult::kOk);
    EXPECT_EQ(line, "");
    EXPECT_EQ(ReadInputLine(line, 10), LineResult::kTooLong);
    EXPECT_EQ(line, "");
    EXPECT_EQ(ReadInputLine(line, 10), LineResult::kOk);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(ReadInputLine(line, 10), LineResult::kEnd);
}

TEST(LineInput, AnEnteredLineEndsThePromptRow) {
    StdinFeed feed("3\n");
    BeginCapture();
    Out("Enter a choice:");
    std::string line;
    // No Out call here writes the newline expected after the first prompt; it comes from this
    // read.
    ReadInputLine(line, 10);
    Out("[VGA-3] ROM is release\n");
    Out("Enter a choice:");
    ReadInputLine(line, 10);  // end of input: nothing was typed
    Out("x");
    EXPECT_EQ(EndCapture().out, "Enter a choice:\n[VGA-3] ROM is release\nEnter a choice:x");
}

TEST(KeyWait, EndOfInputMeansGoOn) {
    StdinFeed feed("");
    WaitForKey();  // must return at once
    SUCCEED();
}

}  // namespace
}  // namespace modfuse
