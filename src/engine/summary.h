// What an image holds, as data: the rows of the component listing with the
// figures it prints, every member's header, CRC and PCI or logo details, the
// space, the microcode records and a map of the regions. The console listing,
// the JSON output, the map and the check before flashing are all drawn from
// it; building it prints nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/option_rom.h"
#include "image/layout.h"
#include "lzh/header.h"
#include "payload/logo_signature.h"

namespace modfuse {

struct PciIds {
    std::uint16_t Vendor = 0, Device = 0;
    std::array<std::uint8_t, 3> Class{};  // base class, sub-class, programming interface
};

struct LogoInfo {
    bool Cells = false;  // the character-cell form, else a LogoBitmap
    std::uint32_t Width = 0, Height = 0, Colours = 0;
    std::array<std::uint8_t, 4> Signature{};  // LogoBitmaps only
};

struct MemberSummary {
    int Index = 0;             // the listing's number; the System BIOS module is 0
    std::uint32_t Offset = 0;  // file offset of the header
    MemberHeader Header;
    std::uint32_t ListedOriginal = 0;  // the figures the listing prints
    std::uint32_t ListedExtent = 0;
    std::string ListedName;    // the name as the listing takes it from the image
    std::string Label;         // the listing's item name
    std::string Kind;          // the keyword of its kind, or empty
    std::optional<char> Slot;  // the slot of an option ROM family
    bool HeaderSumOk = false;
    bool Expanded = false;     // the CRC was checked
    bool CrcOk = false;
    bool InsideImage = false;  // the whole member lies in the image
    std::optional<PciIds> Pci;
    std::optional<LogoInfo> Logo;
    std::optional<OptionRomInfo> Rom;  // the expansion is an option ROM (55h AAh)
};

// One 2048-byte (or, in the non-compressed block, self-sized) record that the
// microcode table looks at, with the tests of both update layouts.
struct MicrocodeRecord {
    enum Source { kBootBlock, kComponent, kNonCompressed } From = kBootBlock;
    std::uint64_t Offset = 0;  // within its block or component
    std::uint32_t Length = 0;
    bool ProcessorOk = false;  // a processor update whose words sum to 0
    std::string Package;       // its package name, as the table prints it
    std::uint32_t Revision = 0, Signature = 0;
    bool BridgeOk = false;     // a bridge-bound update whose checksum holds
    std::uint32_t North = 0, South = 0, UpdateId = 0, Cpuid = 0;
    // The whole header of the processor's microcode update format, as it lies.
    std::uint32_t Platforms = 0, Date = 0, LoaderRevision = 0;
    std::string DateText;     // "YYYY-MM-DD", empty when the date field holds none
    bool LaidOut = false;     // laid out as an update (header version 1, sizes that fill the record, a date)
    bool SumOk = false;       // its 32-bit words sum to 0
    bool Superseded = false;  // a sound update of the image of the same signature, covering platforms, is newer
    bool Duplicate = false;   // an earlier record of the image is the same update (signature, platforms, revision)
    Bytes Data;               // the record's bytes
    // A sound update: laid out as one, and its words sum to 0.
    bool Sound() const { return LaidOut && SumOk; }
};

struct Region {
    enum Kind { kSystemBios, kMember, kFree, kNcpu, kBootBlock, kOutside } What = kOutside;
    std::string Name;
    std::uint64_t Offset = 0, Size = 0;
};

struct ImageSummary {
    std::string Name;
    std::uint32_t Size = 0;
    bool LayoutFound = false;
    ChainHead Head = ChainHead::kEnd;
    MemberSummary SystemBios;
    std::vector<MemberSummary> Members;
    std::optional<std::uint64_t> StrayAt;  // bytes after the last member that end the chain

    std::uint32_t NcpuSize = 0;
    std::string NcpuName;
    std::optional<MemberSummary> BootVga;  // the compressed VGA ROM of the boot block
    bool OnBoardVgaNote = false;

    // The listing's totals, in its own 32-bit arithmetic.
    std::uint32_t SpaceTotal = 0, SpaceUsed = 0, SpaceRemain = 0;
    // The space in fact: the chain's area and the erased bytes in it.
    std::uint64_t ChainStart = 0, SpaceEnd = 0, FreeBytes = 0, LargestHole = 0;

    bool BridgeTable = false;  // the table's heading: bridge-bound updates in the boot block
    std::vector<MicrocodeRecord> Microcode;

    LogoSignature Signature;
    bool HasLogo = false;
    // A fatal codec error met in the expansion of the CPU code member of the
    // listing, which ends the listing after that member's row.
    std::optional<std::string> FatalError;
    int FatalAfter = -1;
    std::vector<Region> Regions;
};

struct SummaryOptions {
    bool ExpandAll = false;  // expand every member to check its CRC and read its details
};

// Builds the summary of an image whose regions are located. Expansions are
// bounded and quiet; a member that fails to expand is reported as such.
ImageSummary SummarizeImage(const BiosImage& image, const SummaryOptions& options = {});

// The data of the CPU micro code member at p, as the microcode table reads
// it (cut to its original size); nothing when it does not lie in the image.
// Fatal codec errors throw CodecError.
std::optional<Bytes> CpuCodeOf(const BiosImage& image, std::uint32_t p);
// The tests and fields of the record of `length` bytes at `offset` of `buffer`.
MicrocodeRecord ExamineMicrocodeRecord(ByteView buffer, std::uint64_t offset, std::uint32_t length);
// The records the microcode table looks at: the boot block's, the CPU code
// component's and the non-compressed block's. `bridgeTable` tells the table's
// heading.
std::vector<MicrocodeRecord> MicrocodeRecords(const BiosImage& image, const std::optional<Bytes>& cpuCode,
                                              bool& bridgeTable);

}  // namespace modfuse
