#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace modfuse {
namespace {

TEST(ConsoleModel, MovesPadAndLaterTextOverwrites) {
    BeginCapture();
    Out("abcdef");
    MoveToColumn(2);
    Out("XY");
    MoveToColumn(10);
    Out("Z\n");
    EXPECT_EQ(CursorColumn(), 0);
    CapturedOutput c = EndCapture();
    EXPECT_EQ(c.out, "abXYef    Z\n");
}

TEST(ConsoleModel, MoveBeyondTheLastColumnDoesNothing) {
    BeginCapture();
    Out("abc");
    MoveToColumn(80);
    Out("d");
    MoveToColumn(81);
    Out("e\n");
    EXPECT_EQ(EndCapture().out, "abcde\n");
}

// Deferred wrap, as a terminal does it: a character in the last column ends
// the row only when another character follows, so a line of exactly 80
// characters and its line break make one row, not a row and an empty one.
TEST(ConsoleModel, TheEightiethCharacterWrapsWhenTheNextOneComes) {
    BeginCapture();
    int row = CursorRow();
    Out("%s", std::string(80, '=').c_str());
    EXPECT_EQ(CursorRow(), row + 1);
    EXPECT_EQ(CursorColumn(), 0);
    Out("next\n");
    Out("%s\n", std::string(80, '-').c_str());  // one row, no empty one after it
    Out("%s", std::string(85, 'x').c_str());
    MoveToColumn(2);
    Out("y");
    EXPECT_EQ(EndCapture().out, std::string(80, '=') + "\nnext\n" + std::string(80, '-') + "\n" +
                                    std::string(80, 'x') + "\nxxyxx");
}

// The end of a run ends an unfinished row, so that the output always ends
// with a line break; a row that is already ended gets no second one.
TEST(ConsoleModel, TheEndOfARunEndsTheLastRow) {
    for (const char* text : {"x", "x\n", ""}) {
        BeginCapture();
        Out("%s", text);
        FinishOutput();
        EXPECT_EQ(EndCapture().out, std::string(text).empty() ? "" : "x\n") << text;
    }
}

TEST(ConsoleModel, OtherChannelsWaitForNothingButKeepOrder) {
    BeginCapture();
    Out("Adding a.bin ");
    Err("..");
    Out(" 61.3%%\n");
    Con("warning\n");
    CapturedOutput c = EndCapture();
    EXPECT_EQ(c.out, "Adding a.bin  61.3%\n");
    EXPECT_EQ(c.err, "..");
    EXPECT_EQ(c.con, "warning\n");
}

TEST(ConsoleModel, TextAlreadyWrittenOutIsNotMovedOver) {
    BeginCapture();
    Out("abcdef");
    Err("!");  // the row so far goes out first
    MoveToColumn(2);
    Out("X\n");
    EXPECT_EQ(EndCapture().out, "abcdefX\n");
}

}  // namespace
}  // namespace modfuse
