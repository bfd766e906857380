// The component kinds: keywords, type words, type texts and listing names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace modfuse {

// Kinds with special handling, by OptionIndex.
enum KindFlag : unsigned {
    kDefaultPayload = 1u << 0,  // may stand without an operand and take a default payload
    kVgaFamily = 1u << 1,
    kPciFamily = 1u << 2,
    kIsaFamily = 1u << 3,
    kRunsAsPci = 1u << 4,   // /ncr, /aha
    kOsbBitmap = 1u << 5,   // OSB bitmap conversion
    kStored = 1u << 6,      // /NoCompress
    kNonCompressedCpuCode = 1u << 7,  // /NC_CPUCODE
    kMibDocument = 1u << 8,
    kTakenAsIs = 1u << 9,   // /tvkflash
    kJpeg = 1u << 10,
    kGroup = 1u << 11,
    kOther = 1u << 12,
    kListing = 1u << 13,    // /d
    kBootVga = 1u << 14,    // /btvga
    kOsbNumbers = 1u << 15, // /OSB_BMP..7: as first keyword, reads noreserve and two numbers
    kMayStandAlone = 1u << 16,  // may be the only keyword of a command line without operand
    kLogoPicture = 1u << 17,    // a logo, EPA or OSB picture: its RomFile must be a BMP file
    kEpaPicture = 1u << 18,     // takes its bitmap as an EPA picture, not as a full-screen logo
    kCellForm = 1u << 19,       // its picture may take the character-cell form of the image's EPA member
    kBitmapBack = 1u << 20,     // extract gives its picture back as a BMP file
};

struct ComponentKind {
    int OptionIndex;
    const char* Keyword;
    std::uint16_t TypeWord;  // 0xFFFF for /d and /btvga; the family's first for slot kinds
    const char* TypeText;    // nullptr where it comes from elsewhere
    const char* ListingName; // nullptr where the kind names no member
    unsigned Flags;
};

// The option-ROM families and their slots, each a range of type words.
struct SlotFamily {
    int OptionIndex;         // the kind that adds to it
    const char* Name;        // in messages: "VGA"
    const char* Keyword;     // "/vga"
    std::uint16_t FirstType, LastType;
    int DigitsFrom;          // slots from this one are named by digits "1".."9", those before by letters
    bool Isa;                // ISA ROMs: a byte-sum check, no PCI identity, a segment in the type suffix
    int Slots() const { return LastType - FirstType + 1; }
    // One character naming slot `index`: VGA "1".."6", PCI "A".."Z", ISA "A".."D" then "1".."4".
    char Label(int index) const {
        return static_cast<char>(index >= DigitsFrom ? '1' + (index - DigitsFrom) : 'A' + index);
    }
    bool Holds(std::uint32_t typeWord) const { return typeWord >= FirstType && typeWord <= LastType; }
};
const SlotFamily* SlotFamilies(std::size_t& count);
// The family that the kind adds to, or nullptr.
const SlotFamily* FamilyOfKind(int optionIndex);
// The family whose slot this type word is, or nullptr.
const SlotFamily* FamilyOfType(std::uint32_t typeWord);
// The type words of all families together.
constexpr std::uint16_t kFamiliesFirstType = 0x4080;
constexpr std::uint16_t kFamiliesLastType = 0x40A7;
// True when the kind has the flag.
bool KindHas(int optionIndex, unsigned flag);

// All kinds in keyword order (the order in which keywords are compared).
const ComponentKind* Kinds(std::size_t& count);
// The kind with this OptionIndex (1..96), or nullptr (0, 6, out of range).
const ComponentKind* FindKind(int optionIndex);
// OptionIndex of a keyword, compared as a whole text ignoring case; 0 if none.
int LookupKeyword(std::string_view text);
// The listing's name for a member of these type words.
std::string ListingName(std::uint16_t typeWord, std::uint16_t typeSuffix);
// Type text of /group N (0..26); nullptr outside that range.
const char* GroupText(int n);
// Short name of a kind in messages ("VGA", "CPUCODE", ...); "" when it has none.
const char* KindName(int optionIndex);

}  // namespace modfuse
