// The System BIOS image in memory and the regions found in it: the layout
// record, the System BIOS module, the chain of components in the compress code
// space, the non-compressed CPU code tail and the free-address record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lzh/header.h"
#include "platform/bytes.h"

namespace modfuse {

struct BiosImage {
    std::string Name;  // the image's file name
    Bytes Data;        // the whole image; every pass edits this copy
    bool Changed = false;  // set by every operation that writes into Data
    // What opening noticed without refusing (a size that no flash chip has).
    std::string OpenNote;

    std::uint32_t S = 0;  // image length
    bool LayoutFound = false;
    std::uint32_t M = 0;           // offset of "*BBSS*"
    std::uint32_t WindowBase = 0;  // 64 KB window of the marker
    std::uint16_t W6 = 0, W8 = 0, W12 = 0, W18 = 0;
    bool LargeLayout = false;
    bool ImdFlag = false;
    std::uint32_t ChecksumBlock = 0;
    std::uint32_t AreaEnd = 0xB000;
    std::uint32_t ImdOffset = 0;
    std::uint32_t ChecksumWordOffset = 0;
    std::uint32_t SystemBiosStart = 0;
    std::uint32_t ChainStart = 0;
    std::uint32_t NcpuSize = 0;
    std::uint8_t LogoOptionByte = 0;
    bool FreeAddressLooked = false;         // FindFreeAddress ran at opening
    std::optional<std::uint32_t> FreeAddress;  // the "*BS1" value, when usable

    ByteView View() const { return ByteView(Data); }
    // Upper end of the space the chain may occupy: below the non-compressed CPU
    // code block and its 32-byte tail when there is one. A tail whose size
    // reaches below the start of the image leaves no space (0).
    std::uint32_t SpaceLimit() const {
        if (!NcpuSize) return AreaEnd;
        std::uint64_t below = std::uint64_t{NcpuSize} + 32;
        return AreaEnd >= below ? static_cast<std::uint32_t>(AreaEnd - below) : 0;
    }
};

// Reads the image file into memory, once. kNotFound when the file cannot be
// opened or read; kRefused, with a message for the user in `message`, when it
// is not a usable System BIOS image: shorter than 128 KB, of 4 GB or more,
// every byte of one value (an erased chip or a failed read), or without any
// member method ("-lh") at all. A size that no flash chip has is kept, with
// a line in the image's OpenNote.
enum class OpenImageResult { kOpened, kNotFound, kRefused };
OpenImageResult LoadImage(const std::string& name, BiosImage& image, std::string& message);
// The checks of LoadImage on an image whose Name and Data are already set
// (read by the run's ImageFile, under its lock).
OpenImageResult AcceptImage(BiosImage& image, std::string& message);

constexpr std::uint32_t kNoSignature = 0x1E000;
// Searching mode: offset (relative to base) of the 16-byte block after the
// first block whose first bytes equal text; 0x1E000 when none matches.
std::uint32_t FindBlockSignature(const BiosImage& image, std::uint32_t base, std::string_view text);
// Testing mode: whether the block after the match (or at base + 0x1E010) starts 0x55 0xAA.
bool TestBlockSignature(const BiosImage& image, std::uint32_t base, std::string_view text);

struct LayoutMarker {
    bool Found = false;
    std::uint32_t M = 0, WindowBase = 0;
};
LayoutMarker FindLayoutMarker(const BiosImage& image);

// Fills every derived field of the image but FreeAddress.
void LocateRegions(BiosImage& image);
std::uint32_t ReadNcpuSize(const BiosImage& image, std::uint32_t areaEnd);
// The "*BS1" value V (not 0 and not 0xFFFFFFFF); its file offset is V + S.
std::optional<std::uint32_t> FindFreeAddress(const BiosImage& image, bool bounded);
std::uint32_t FindNcpuSizeAfterFree(const BiosImage& image);

struct ChainEntry {
    bool End = true;          // the chain ends at this position
    MemberHeader Header;      // valid when !End; MemberName holds all NameLength bytes that lie in the image
    std::uint32_t Extent = 0; // HeaderSize + PackedSize + 3 (0xFFFFFFFF when that does not fit 32 bits)
    std::uint64_t Next = 0;   // p + HeaderSize + PackedSize + 3, computed without wrapping
    bool Inside = false;      // the whole member, Extent bytes from p, lies inside the image
};
// The member at p, or the end of the chain: bytes p + 2 .. p + 4 are not "-lh"
// (exactly), the PackedSize reads 0xFFFFFFFF, or the fixed fields up to the
// PackedSize are not all inside the image. Walkers go on at Next and must stop
// at their own limit (AreaEnd - 64, SpaceLimit, the image's end).
ChainEntry ReadMemberAt(const BiosImage& image, std::uint32_t p);

// Without the layout record the end of the compress code space is unknown.
// The estimate for edits that the user forces: the end of the erased (0xFF)
// bytes that follow the chain's last member, within the image and below its
// last 64 KB, and never below the chain's end.
std::uint32_t EstimateAreaEnd(const BiosImage& image);

// What stands where the chain starts: a member (with a header whose sum
// holds), the end marker of an empty chain, or neither (random bytes, an
// image of another kind), in which case nothing of the image can be trusted.
enum class ChainHead { kMember, kEnd, kForeign };
ChainHead ClassifyChainStart(const BiosImage& image);
// True when the chain walk ended at p on bytes that are neither a member nor
// the end marker (a PackedSize field of 0xFFFFFFFF).
bool HoldsStrayBytes(const BiosImage& image, std::uint64_t p);

// Removes `gap` bytes at dst from the chain; the members above move down and
// the freed bytes up to `bound` become 0xFF. The walk stops at the first
// PackedSize of 0xFFFFFFFF or at bound (clipped to the image); a member that
// runs past the bound is moved only up to it. Sets image.Changed.
void CompactChain(BiosImage& image, std::uint32_t dst, std::uint32_t gap, std::uint32_t bound);

// Length of a file in bytes, 0 when it cannot be opened.
std::uint64_t FileLength(const std::string& name);

}  // namespace modfuse
