/*
 * Checks the component catalogue against values written out by hand: keywords to option indexes,
 * type texts to type words, type words to listing names. Two tests walk the table that Kinds
 * returns, so a new entry is covered once the expected count is raised. The others hold fixed
 * cases, chiefly at the edges of ranges, where an off-by-one would show. The tests share no state
 * and need no order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/catalogue.h"
#include "lzh/header.h"

namespace modfuse {
namespace {

// Mode 0 gives lower case, 1 upper case, any other value alternates from an upper-case first
// character: "/logo" becomes "/lOgO".
std::string Cased(const std::string& s, int mode) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // std::tolower and std::toupper are undefined for negative values other than EOF, which a
        // plain char may hold.
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (mode == 0) out[i] = static_cast<char>(std::tolower(c));
        else if (mode == 1) out[i] = static_cast<char>(std::toupper(c));
        else out[i] = static_cast<char>(i % 2 ? std::tolower(c) : std::toupper(c));
    }
    return out;
}

TEST(Catalogue, EveryKeywordIsFoundInEveryLetterCase) {
    std::size_t count = 0;
    const ComponentKind* kinds = Kinds(count);
    ASSERT_EQ(count, 95u);  // 1..96 without 6
    std::set<int> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const ComponentKind& k = kinds[i];
        // The insert reports false for an index already seen, so two kinds sharing one index fail
        // here.
        EXPECT_TRUE(seen.insert(k.OptionIndex).second);
        for (int mode = 0; mode < 3; ++mode) {
            EXPECT_EQ(LookupKeyword(Cased(k.Keyword, mode)), k.OptionIndex) << Cased(k.Keyword, mode);
        }
        // Compares addresses: FindKind has to return the entry of this very table, not an equal
        // copy.
        EXPECT_EQ(FindKind(k.OptionIndex), &k);
    }
    EXPECT_EQ(seen.count(6), 0u);
    EXPECT_EQ(FindKind(6), nullptr);
}

TEST(Catalogue, LookupComparesWholeTexts) {
    struct Case {
        const char* text;
        int index;
    } cases[] = {
        {"/logo", 5}, {"/LOGO", 5}, {"/Logo", 5}, {"/logo1", 27}, {"/logo8", 0}, {"/log", 0}, {"logo", 0},
        {"/D", 7}, {"/d", 7}, {"/err", 0}, {"noreserve", 0}, {"/group", 53}, {"/group3", 0}, {"", 0},
        {"/nc_cpucode", 71}, {"/jpeg_eng", 78}, {"/gv3", 96}, {"/btvga", 37}, {"/vga ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(LookupKeyword(c.text), c.index) << c.text;
}

TEST(Catalogue, TypeTextsMatchTypeWords) {
    std::size_t count = 0;
    const ComponentKind* kinds = Kinds(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ComponentKind& k = kinds[i];
        // Kinds without a type text hold null here and have nothing to parse.
        if (!k.TypeText) continue;
        TypeWords t = ParseTypeText(k.TypeText);
        EXPECT_EQ(t.TypeWord, k.TypeWord) << k.Keyword;
        EXPECT_EQ(t.TypeSuffix, 0) << k.Keyword;
    }
}

TEST(Catalogue, ListingNames) {
    struct Case {
        std::uint16_t word, suffix;
        const char* name;
    } cases[] = {
        {0x4000, 0, "LOGO BitMap     "},
        {0x4003, 0, "ACPI table      "},
        {0x4029, 0, "GROUP ROM[ 0]   "},
        {0x4044, 0, "GROUP ROM[27]   "},
        {0x4045, 0, "NoCompress ROM  "},
        {0x4080, 0, "VGA ROM[1]      "},
        {0x4085, 0, "VGA ROM[6]      "},
        {0x4086, 0, "PCI ROM[A]      "},
        {0x409F, 0, "PCI ROM[Z]      "},
        {0x40A0, 0xC800, "ISA ROM[A]      "},
        {0x40A3, 0, "ISA ROM[D]      "},
        {0x40A4, 0, "ISA ROM[1]      "},
        {0x40A7, 0, "ISA ROM[4]      "},
        {0x40A8, 0, "Other(40A8:0000)"},
        {0x8000, 0, "Other(8000:0000)"},
        {0x5000, 0x12, "Other(5000:0012)"},
        {0x405C, 0, "JPEG ENGINE"},
        {0x4058, 0, "JPEG1 ROM        "},
        {0x405D, 0, "BIOSF0            "},
        {0x4101, 0, "VERSION TABLE   "},
        {0x4100, 0, "Other(4100:0000)"},
        {0x4068, 0, "Other(4068:0000)"},
        {0xFFFF, 0, "Other(FFFF:0000)"},
        {0x3FFF, 0, "Other(3FFF:0000)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ListingName(c.word, c.suffix), c.name) << std::hex << c.word;
}

TEST(Catalogue, GroupTextsAndKindNames) {
    EXPECT_STREQ(GroupText(0), "4029:0");
    // Entry n is the type word 0x4029 + n in hex, so 26 gives 4043; an index outside 0 to 26 gives
    // null.
    EXPECT_STREQ(GroupText(26), "4043:0");
    EXPECT_EQ(GroupText(27), nullptr);
    EXPECT_EQ(GroupText(-1), nullptr);
    struct Case {
        int index;
        const char* name;
    } cases[] = {{1, "VGA"}, {2, ""}, {8, "CPUCODE"}, {13, "PCI"}, {17, "ISA"}, {32, "OEM4"}, {37, ""},
                 {44, "Logo2"}, {50, "Flash ROM"}, {53, "GROUP"}, {71, "NC_CPUCODE"}, {77, "Version"}, {96, "GV3"},
                 {0, ""}, {97, ""}};
    // An index without a name and one outside the catalogue (0, 97) both give an empty text, not
    // null.
    for (const Case& c : cases) EXPECT_STREQ(KindName(c.index), c.name) << c.index;
}

}  // namespace
}  // namespace modfuse
