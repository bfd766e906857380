/*
 * Holds the fixed tables of component kinds and option-ROM families and answers lookups in them by
 * option index, keyword or type word. The kind table is the main source: the finders scan it row
 * by row, and the listing names of single type words are gathered from it into an index on first
 * use. Type words that belong to a numbered range get their listing name formatted from their
 * distance to the start of the range. The tables are constant and live as long as the program, so
 * pointers handed out stay valid.
 */
#include "core/catalogue.h"

#include <array>
#include <cstdio>

namespace modfuse {
namespace {

// The keyword table, in the order in which keywords are compared.
constexpr ComponentKind kKinds[] = {
    {1, "/vga", 0x4080, "4080:0", "VGA ROM[%c]      ", kVgaFamily},
    {2, "/ncr", 0x4086, "4086:0", "PCI ROM[%c]      ", kRunsAsPci|kMayStandAlone},
    {3, "/aha", 0x4086, "4086:0", "PCI ROM[%c]      ", kRunsAsPci|kMayStandAlone},
    {4, "/other", 0, nullptr, "Other(%04X:%04X)", kOther},
    {5, "/logo", 0x4000, "4000:0", "LOGO BitMap     ", kDefaultPayload|kMayStandAlone|kLogoPicture|kBitmapBack},
    {7, "/d", 0xFFFF, nullptr, nullptr, kListing|kMayStandAlone},
    {8, "/cpucode", 0x4001, "4001:0", "CPU micro code  ", kDefaultPayload|kMayStandAlone},
    {9, "/epa", 0x4002, "4002:0", "EPA LOGO        ", kDefaultPayload|kMayStandAlone|kLogoPicture|kEpaPicture|kCellForm|kBitmapBack},
    {10, "/acpi", 0x4003, "4003:0", "ACPI table      ", kDefaultPayload|kMayStandAlone},
    {11, "/acpitbl", 0x4003, "4003:0", "ACPI table      ", kDefaultPayload|kMayStandAlone},
    {12, "/vsa", 0x4004, "4004:0", "VSA driver      ", kDefaultPayload},
    {13, "/pci", 0x4086, "4086:0", "PCI ROM[%c]      ", kPciFamily},
    {14, "/hpm", 0x4005, "4005:0", "HPM ROM         ", kDefaultPayload|kMayStandAlone},
    {15, "/hpc", 0x4006, "4006:0", "HPC ROM         ", kDefaultPayload|kMayStandAlone},
    {16, "/vrs", 0x4007, "4007:0", "VRS ROM         ", 0},
    {17, "/isa", 0x40A0, "40A0:0", "ISA ROM[%c]      ", kIsaFamily},
    {18, "/fnt0", 0x4008, "4008:0", "FNT0 ROM        ", 0},
    {19, "/fnt1", 0x4009, "4009:0", "FNT1 ROM        ", 0},
    {20, "/fnt2", 0x400A, "400a:0", "FNT2 ROM        ", 0},
    {21, "/fnt3", 0x400B, "400b:0", "FNT3 ROM        ", 0},
    {22, "/fnt4", 0x400C, "400c:0", "FNT4 ROM        ", 0},
    {23, "/fnt5", 0x400D, "400d:0", "FNT5 ROM        ", 0},
    {24, "/ygroup", 0x400E, "400e:0", "YGROUP ROM      ", 0},
    {25, "/mib", 0x400F, "400f:0", "MIB ROM         ", kMibDocument},
    {26, "/epa1", 0x4010, "4010:0", "EPA1 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {27, "/logo1", 0x4011, "4011:0", "LOGO1 ROM       ", kLogoPicture},
    {28, "/oem0", 0x4012, "4012:0", "OEM0 CODE       ", 0},
    {29, "/oem1", 0x4013, "4013:0", "OEM1 CODE       ", 0},
    {30, "/oem2", 0x4014, "4014:0", "OEM2 CODE       ", 0},
    {31, "/oem3", 0x4015, "4015:0", "OEM3 CODE       ", 0},
    {32, "/oem4", 0x4016, "4016:0", "OEM4 CODE       ", 0},
    {33, "/oem5", 0x4017, "4017:0", "OEM5 CODE       ", 0},
    {34, "/oem6", 0x4018, "4018:0", "OEM6 CODE       ", 0},
    {35, "/oem7", 0x4019, "4019:0", "OEM7 CODE       ", 0},
    {36, "/xgroup", 0x407F, "407F:0", "XGROUP CODE     ", 0},
    {37, "/btvga", 0xFFFF, nullptr, nullptr, kBootVga},
    {38, "/epa2", 0x401A, "401a:0", "EPA2 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {39, "/epa3", 0x401B, "401b:0", "EPA3 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {40, "/epa4", 0x401C, "401c:0", "EPA4 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {41, "/epa5", 0x401D, "401d:0", "EPA5 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {42, "/epa6", 0x401E, "401e:0", "EPA6 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {43, "/epa7", 0x401F, "401f:0", "EPA7 ROM        ", kLogoPicture|kEpaPicture|kCellForm},
    {44, "/logo2", 0x4020, "4020:0", "LOGO2 ROM       ", kLogoPicture|kEpaPicture},
    {45, "/logo3", 0x4021, "4021:0", "LOGO3 ROM       ", kLogoPicture|kEpaPicture},
    {46, "/logo4", 0x4022, "4022:0", "LOGO4 ROM       ", kLogoPicture|kEpaPicture},
    {47, "/logo5", 0x4023, "4023:0", "LOGO5 ROM       ", kLogoPicture|kEpaPicture},
    {48, "/logo6", 0x4024, "4024:0", "LOGO6 ROM       ", kLogoPicture|kEpaPicture},
    {49, "/logo7", 0x4025, "4025:0", "LOGO7 ROM       ", kLogoPicture},
    {50, "/tvkflash", 0x4026, "4026:0", "Flash ROM       ", kTakenAsIs},
    {51, "/nnoprom", 0x4027, "4027:0", "NNOPROM         ", 0},
    {52, "/ros", 0x4028, "4028:0", "ROS ROM         ", 0},
    {53, "/group", 0x4029, nullptr, "GROUP ROM[%2d]   ", kGroup},
    {54, "/NoCompress", 0x4045, "4045:0", "NoCompress ROM  ", kStored},
    {55, "/OSB_LOGO", 0x4046, "4046:0", "OSB LOGO ROM    ", kOsbBitmap|kLogoPicture},
    {56, "/OSB_BMP", 0x404E, "404E:0", "OSB BMP ROM     ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {57, "/OSB_BMP1", 0x404F, "404F:0", "OSB BMP1 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {58, "/OSB_BMP2", 0x4050, "4050:0", "OSB BMP2 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {59, "/OSB_BMP3", 0x4051, "4051:0", "OSB BMP3 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {60, "/OSB_BMP4", 0x4052, "4052:0", "OSB BMP4 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {61, "/OSB_BMP5", 0x4053, "4053:0", "OSB BMP5 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {62, "/OSB_BMP6", 0x4054, "4054:0", "OSB BMP6 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {63, "/OSB_BMP7", 0x4055, "4055:0", "OSB BMP7 ROM    ", kOsbBitmap|kOsbNumbers|kLogoPicture},
    {64, "/OSB_LOGO1", 0x4047, "4047:0", "OSB LOGO1 ROM   ", kOsbBitmap|kLogoPicture},
    {65, "/OSB_LOGO2", 0x4048, "4048:0", "OSB LOGO2 ROM   ", kOsbBitmap|kLogoPicture},
    {66, "/OSB_LOGO3", 0x4049, "4049:0", "OSB LOGO3 ROM   ", kOsbBitmap|kLogoPicture},
    {67, "/OSB_LOGO4", 0x404A, "404A:0", "OSB LOGO4 ROM   ", kOsbBitmap|kLogoPicture},
    {68, "/OSB_LOGO5", 0x404B, "404B:0", "OSB LOGO5 ROM   ", kOsbBitmap|kLogoPicture},
    {69, "/OSB_LOGO6", 0x404C, "404C:0", "OSB LOGO6 ROM   ", kOsbBitmap|kLogoPicture},
    {70, "/OSB_LOGO7", 0x404D, "404D:0", "OSB LOGO7 ROM   ", kOsbBitmap|kLogoPicture},
    {71, "/NC_CPUCODE", 0x4056, "4056:0", "NC-CPUCODE      ", kNonCompressedCpuCode},
    {72, "/JPEG", 0x4057, "4057:0", "JPEG ROM        ", kJpeg},
    {73, "/JPEG1", 0x4058, "4058:0", "JPEG1 ROM        ", kJpeg},
    {74, "/JPEG2", 0x4059, "4059:0", "JPEG2 ROM        ", kJpeg},
    {75, "/JPEG3", 0x405A, "405A:0", "JPEG3 ROM        ", kJpeg},
    {76, "/RPB", 0x405B, "405B:0", "RPB ROM         ", 0},
    {77, "/VER", 0x4101, "4101:0", "VERSION TABLE   ", 0},
    {78, "/JPEG_ENG", 0x405C, "405C:0", "JPEG ENGINE", 0},
    {79, "/SROM0", 0x40B0, "40b0:0", "SROM0           ", 0},
    {80, "/SROM1", 0x40B1, "40b1:0", "SROM1           ", 0},
    {81, "/SROM2", 0x40B2, "40b2:0", "SROM2           ", 0},
    {82, "/SROM3", 0x40B3, "40b3:0", "SROM3           ", 0},
    {83, "/SROM4", 0x40B4, "40b4:0", "SROM4           ", 0},
    {84, "/SETUP0", 0x40B5, "40b5:0", "SETUP0           ", 0},
    {85, "/SETUP1", 0x40B6, "40b6:0", "SETUP1           ", 0},
    {86, "/BIOSF0", 0x405D, "405D:0", "BIOSF0            ", 0},
    {87, "/BIOSF1", 0x405E, "405E:0", "BIOSF1           ", 0},
    {88, "/BIOSF2", 0x405F, "405F:0", "BIOSF2           ", 0},
    {89, "/BIOSF3", 0x4060, "4060:0", "BIOSF3           ", 0},
    {90, "/BIOSF4", 0x4061, "4061:0", "BIOSF4           ", 0},
    {91, "/BIOSF5", 0x4062, "4062:0", "BIOSF5           ", 0},
    {92, "/BIOSF6", 0x4063, "4063:0", "BIOSF6           ", 0},
    {93, "/BIOSF7", 0x4064, "4064:0", "BIOSF7           ", 0},
    {94, "/BIOSF8", 0x4065, "4065:0", "BIOSF8           ", 0},
    {95, "/BIOSF9", 0x4066, "4066:0", "BIOSF9           ", 0},
    {96, "/GV3", 0x4067, "4067:0", "GV3              ", 0},

};

// 95 rows serve the indexes 1 to 96, because 6 has no row. From index 7 on, a row's position is
// therefore OptionIndex - 2 and not OptionIndex - 1, which is why FindKind searches instead of
// indexing.
constexpr std::size_t kKindRows = sizeof kKinds / sizeof kKinds[0];

// The three ranges adjoin without overlapping, so a type word has at most one family. DigitsFrom
// drives Label: 0 gives VGA digits only, 26 leaves all 26 PCI slots on letters, and 4 gives ISA A
// to D and then 1 to 4. /ncr and /aha have no row here, although their type word 0x4086 is the
// first PCI slot.
constexpr SlotFamily kFamilies[] = {
    {1, "VGA", "/vga", 0x4080, 0x4085, 0, false},
    {13, "PCI", "/pci", 0x4086, 0x409F, 26, false},
    {17, "ISA", "/isa", 0x40A0, 0x40A7, 4, true},
};

// Short names of the kinds in messages, by OptionIndex (index 0 unused). The
// first 32 are also the names of the error report's bits.
constexpr const char* kKindNames[97] = {
    "",
    "VGA", "", "", "Other", "Logo", "", "D", "CPUCODE", "EPA", "ACPI",
    "ACPI", "VSA", "PCI", "HPM", "HPC", "VRS", "ISA", "FNT0", "FNT1", "FNT2",
    "FNT3", "FNT4", "FNT5", "YGROUP", "MIB", "EPA1", "LOGO1", "OEM0", "OEM1", "OEM2",
    "OEM3", "OEM4", "OEM5", "OEM6", "OEM7", "XGROUP", "", "EPA2", "EPA3", "EPA4",
    "EPA5", "EPA6", "EPA7", "Logo2", "Logo3", "Logo4", "Logo5", "Logo6", "Logo7", "Flash ROM",
    "NNOPROM", "ROS", "GROUP", "NoCompress", "OsbLogo", "OsbBmp", "OsbBmp1", "OsbBmp2", "OsbBmp3", "OsbBmp4",
    "OsbBmp5", "OsbBmp6", "OsbBmp7", "OsbLogo1", "OsbLogo2", "OsbLogo3", "OsbLogo4", "OsbLogo5", "OsbLogo6", "OsbLogo7",
    "NC_CPUCODE", "Jpeg", "Jpeg1", "Jpeg2", "Jpeg3", "RPB", "Version", "JPEG_ENG", "SROM0", "SROM1",
    "SROM2", "SROM3", "SROM4", "SETUP0", "SETUP1", "BIOSF0", "BIOSF1", "BIOSF2", "BIOSF3", "BIOSF4",
    "BIOSF5", "BIOSF6", "BIOSF7", "BIOSF8", "BIOSF9", "GV3",
};

// Entry n is the text of type word 0x4029 + n, so entry 26 is 0x4043. The order matters, as
// GroupText indexes straight into it.
constexpr const char* kGroupTexts[27] = {
    "4029:0", "402A:0", "402B:0", "402C:0", "402D:0", "402E:0", "402F:0", "4030:0", "4031:0",
    "4032:0", "4033:0", "4034:0", "4035:0", "4036:0", "4037:0", "4038:0", "4039:0", "403A:0",
    "403B:0", "403C:0", "403D:0", "403E:0", "403F:0", "4040:0", "4041:0", "4042:0", "4043:0",
};

// Kinds with one of these flags have no listing name or one that is a printf format. Left out of
// this mask, such a format would reach the listing unfilled, for example as "VGA ROM[%c]".
constexpr unsigned kRangeKinds = kVgaFamily | kPciFamily | kIsaFamily | kRunsAsPci | kGroup | kOther | kListing | kBootVga;

// Listing names of the type words 0x4000..0x4101 that a keyword names by
// itself (the slot ranges, /other, /d and /btvga excluded); nullptr elsewhere.
const std::array<const char*, 258>& NamedTypes() {
    // The lambda runs once, on the first call; later calls reuse the finished table. Its 258
    // entries are 0x4101 - 0x4000 + 1.
    static const std::array<const char*, 258> table = [] {
        std::array<const char*, 258> t{};
        for (const ComponentKind& k : kKinds) {
            if (k.Flags & kRangeKinds) continue;
            // The range test protects the index below: /VER at 0x4101 lands on 257, the last
            // entry.
            if (k.TypeWord < 0x4000 || k.TypeWord > 0x4101 || !k.ListingName) continue;
            // The first row wins where two keywords share a type word, as /acpi and /acpitbl do
            // with 0x4003.
            if (!t[k.TypeWord - 0x4000]) t[k.TypeWord - 0x4000] = k.ListingName;
        }
        return t;
    }();
    return table;
}

// Folds A to Z only and ignores the locale; other bytes, including negative char values, pass
// through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The lengths must agree first, so "/epa" never matches "/epa1", while "/NOCOMPRESS" does match
// "/NoCompress".
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Both numbers are always passed; a format that uses just one ignores the other, which C allows.
// The format must come from this file's fixed texts, whose results of 16 characters fit the buffer
// easily.
std::string Formatted(const char* format, unsigned a, unsigned b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace

const SlotFamily* SlotFamilies(std::size_t& count) {
    count = sizeof kFamilies / sizeof kFamilies[0];
    return kFamilies;
}

// Gives nullptr for /ncr and /aha (2 and 3), since only the kinds that name a family are listed;
// FamilyOfType still finds the PCI family from their type word.
const SlotFamily* FamilyOfKind(int optionIndex) {
    for (const SlotFamily& f : kFamilies)
        if (f.OptionIndex == optionIndex) return &f;
    return nullptr;
}

const SlotFamily* FamilyOfType(std::uint32_t typeWord) {
    for (const SlotFamily& f : kFamilies)
        if (f.Holds(typeWord)) return &f;
    return nullptr;
}

// With several flags joined in one argument, a single one of them is enough for true. An index
// without a row gives false.
bool KindHas(int optionIndex, unsigned flag) {
    const ComponentKind* kind = FindKind(optionIndex);
    return kind && (kind->Flags & flag);
}

const ComponentKind* Kinds(std::size_t& count) {
    count = kKindRows;
    return kKinds;
}

const ComponentKind* FindKind(int optionIndex) {
    for (const ComponentKind& k : kKinds)
        if (k.OptionIndex == optionIndex) return &k;
    return nullptr;
}

// 0 can stand for "no such keyword" because no row uses it as its OptionIndex.
int LookupKeyword(std::string_view text) {
    for (const ComponentKind& k : kKinds)
        if (EqualIgnoringCase(text, k.Keyword)) return k.OptionIndex;
    return 0;
}

// Tries the names of single type words first, then the numbered ranges, and falls back to the raw
// numbers. 0x4087 has no name of its own and becomes 'A' + 1, "PCI ROM[B]"; 0x4068 with suffix
// 0x12 becomes "Other(4068:0012)".
std::string ListingName(std::uint16_t typeWord, std::uint16_t typeSuffix) {
    // NamedTypes covers just these type words; a nullptr entry falls through to the ranges below.
    if (typeWord >= 0x4000 && typeWord <= 0x4101) {
        if (const char* name = NamedTypes()[typeWord - 0x4000]) return name;
    }
    if (typeWord >= 0x4029 && typeWord <= 0x4044) return Formatted("GROUP ROM[%2d]   ", typeWord - 0x4029u);
    // The slot ranges and their letters or digits are written out again here and not taken from
    // kFamilies, so a change to a family's range or DigitsFrom has to be made in both places.
    if (typeWord >= 0x4080 && typeWord <= 0x4085) return Formatted("VGA ROM[%c]      ", '1' + (typeWord - 0x4080u));
    if (typeWord >= 0x4086 && typeWord <= 0x409F) return Formatted("PCI ROM[%c]      ", 'A' + (typeWord - 0x4086u));
    if (typeWord >= 0x40A0 && typeWord <= 0x40A3) return Formatted("ISA ROM[%c]      ", 'A' + (typeWord - 0x40A0u));
    // The last four ISA slots restart at '1': 0x40A5 is "ISA ROM[2]", the same character that
    // Label(5) gives.
    if (typeWord >= 0x40A4 && typeWord <= 0x40A7) return Formatted("ISA ROM[%c]      ", '1' + (typeWord - 0x40A4u));
    return Formatted("Other(%04X:%04X)", typeWord, typeSuffix);
}

// The bounds are the first and last index of kGroupTexts; a longer table needs a higher limit
// here.
const char* GroupText(int n) { return n >= 0 && n <= 26 ? kGroupTexts[n] : nullptr; }

const char* KindName(int optionIndex) {
    // Unlike FindKind this indexes directly, so kKindNames keeps an empty entry for the unused 6.
    // A kind numbered 97 would need a larger array and a higher limit here. Indexes 2, 3 and 37
    // have rows in kKinds but an empty name, so "" does not prove that a kind is unknown.
    return optionIndex >= 1 && optionIndex <= 96 ? kKindNames[optionIndex] : "";
}

}  // namespace modfuse
