/*
 * Tests how DecideArgumentForm sorts a command line into its forms and what it leaves in
 * DriverState. A parameterised table covers the choice of form, the image name and the cursor; the
 * separate tests cover the group number, the OSB numbers and the /err flag. When no image is
 * named, the name comes from the environment variable _last, which the whole process shares, so a
 * test that sets it removes it again.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "support/portable.h"

namespace modfuse {
namespace {

using testing::SetEnvironment;
using testing::UnsetEnvironment;

// One command line with its expected outcome. Rows for forms other than kImage carry "" and 1 as
// image and cursor, which the test does not compare.
struct FormCase {
    std::vector<std::string> args;  // after the program path
    const char* last;               // _last, or nullptr for unset
    ArgumentForm form;
    const char* image;              // expected ImageName when the form is kImage
    // Index in Args of the first keyword: 1 when the image comes from _last, 2 when it is named,
    // as the program path has index 0.
    std::size_t cursor;
};

// Test names show the argument line, in characters that test names allow.
void PrintTo(const FormCase& c, std::ostream* os) {
    // GoogleTest finds PrintTo by its name and parameter types, so it has to stay in the namespace
    // of FormCase.
    std::string name = "args";
    for (const std::string& a : c.args) name += "_" + a;
    if (c.last) name += std::string("_last_") + c.last;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    *os << name;
}

class ArgumentFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(ArgumentFormTest, DecidesTheForm) {
    const FormCase& c = GetParam();
    // The variable is removed when the case has none, so that a value inherited from the shell
    // cannot decide the result.
    if (c.last) SetEnvironment("_last", c.last);
    else UnsetEnvironment("_last");
    DriverState st;
    st.Args.push_back("modfuse");
    st.Args.insert(st.Args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(DecideArgumentForm(st), c.form);
    if (c.form == ArgumentForm::kImage) {
        EXPECT_EQ(st.ImageName, c.image);
        EXPECT_EQ(st.Cursor, c.cursor);
    }
    UnsetEnvironment("_last");
}

// Many rows differ in one point only. "/D" alone fails without _last, but with "6a69s000" gives
// 6a69s000.bin; a named image wins over _last. /vga needs a word after it, and even /err meets
// that, while /logo and /ncr can stand alone. Group 27 stops the run, whereas 26 is accepted in
// the test below.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArgumentFormTest,
    ::testing::Values(
        FormCase{{}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"/D"}, nullptr, ArgumentForm::kNoLastVariable, "", 1},
        FormCase{{"/D"}, "6a69s000", ArgumentForm::kImage, "6a69s000.bin", 1},
        FormCase{{"image.bin", "/D"}, nullptr, ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"image.bin", "/d"}, "other", ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"image.bin", "/D", "extra"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"/D", "extra"}, "x", ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin", "/vga"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin", "/vga", "v.rom"}, nullptr, ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"image.bin", "/logo"}, nullptr, ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"image.bin", "/vsa"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin", "/ncr"}, nullptr, ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"image.bin", "/btvga"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"/btvga"}, "x", ArgumentForm::kUsage, "", 1},
        FormCase{{"/logo"}, "x", ArgumentForm::kImage, "x.bin", 1},
        FormCase{{"/vga", "v.rom"}, nullptr, ArgumentForm::kNoLastVariable, "", 1},
        FormCase{{"/vga", "v.rom"}, "bios", ArgumentForm::kImage, "bios.bin", 1},
        FormCase{{"image.bin", "notakeyword"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin", "/vga", "/err"}, nullptr, ArgumentForm::kImage, "image.bin", 2},
        FormCase{{"/err"}, nullptr, ArgumentForm::kUsage, "", 1},
        FormCase{{"image.bin", "/group27", "g.bin"}, nullptr, ArgumentForm::kStopped, "", 1}));

// Digits are read up to the first other character, so "/group3x" gives 3, and no digits give 0.
// The keyword in Args is cut back to "/group", whatever its case, so later code has one spelling
// to match.
TEST(ArgumentForm, GroupNumberFromTheFirstKeyword) {
    struct Case {
        const char* keyword;
        int number;
    } cases[] = {{"/group7", 7}, {"/GROUP12", 12}, {"/groupx", 0}, {"/group", 0}, {"/Group26", 26}, {"/group3x", 3}};
    SetEnvironment("_last", "img");
    for (const Case& c : cases) {
        DriverState st;
        st.Args = {"modfuse", c.keyword, "g.bin"};
        EXPECT_EQ(DecideArgumentForm(st), ArgumentForm::kImage) << c.keyword;
        EXPECT_EQ(st.GroupNumber, c.number) << c.keyword;
        EXPECT_EQ(st.Args[1], "/group") << c.keyword;
    }
    UnsetEnvironment("_last");
}

TEST(ArgumentForm, OsbNumbersOnlyInTheFormWithoutImage) {
    SetEnvironment("_last", "img");
    DriverState st;
    st.Args = {"modfuse", "/OSB_BMP1", "a.bmp", "100", "200"};
    EXPECT_EQ(DecideArgumentForm(st), ArgumentForm::kImage);
    EXPECT_TRUE(st.OsbNumbers.given);
    EXPECT_EQ(st.OsbNumbers.first, 100u);
    EXPECT_EQ(st.OsbNumbers.second, 200u);
    EXPECT_FALSE(st.NoReserve);

    DriverState withImage;
    // _last is still set here; the named image alone makes the difference, and the 100 is not
    // taken as an OSB number.
    withImage.Args = {"modfuse", "image.bin", "/OSB_BMP1", "a.bmp", "100"};
    EXPECT_EQ(DecideArgumentForm(withImage), ArgumentForm::kImage);
    EXPECT_FALSE(withImage.OsbNumbers.given);

    DriverState noReserve;
    // The word NoReserve stands where the numbers would and sets its own flag, leaving the numbers
    // as not given.
    noReserve.Args = {"modfuse", "/osb_bmp", "a.bmp", "NoReserve"};
    EXPECT_EQ(DecideArgumentForm(noReserve), ArgumentForm::kImage);
    EXPECT_TRUE(noReserve.NoReserve);
    EXPECT_FALSE(noReserve.OsbNumbers.given);
    UnsetEnvironment("_last");
}

// The flag is found in the last position and in capitals, but must match as a whole word: "/errx"
// does not set it.
TEST(ArgumentForm, ErrAnywhere) {
    DriverState st;
    st.Args = {"modfuse", "image.bin", "/vga", "v.rom", "/ERR"};
    DecideArgumentForm(st);
    EXPECT_TRUE(st.ErrFlag);
    DriverState none;
    none.Args = {"modfuse", "image.bin", "/vga", "v.rom", "/errx"};
    DecideArgumentForm(none);
    EXPECT_FALSE(none.ErrFlag);
}

}  // namespace
}  // namespace modfuse
