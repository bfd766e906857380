/*
 * Decides whether a file can be used as an image, finds its regions and walks its chain of
 * compressed members. LoadImage fills the data and AcceptImage sets S, which the later code takes
 * as the image size. LocateRegions then derives the region offsets and ChainStart from the layout
 * marker and the first module. The chain functions start from those results, so it has to run
 * before EstimateAreaEnd and ClassifyChainStart. Offsets count from the start of the file, and
 * sums that could pass 32 bits are mostly made in 64 bits.
 */
#include "image/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kWindow = 0x10000;
constexpr std::uint32_t kMinimumImage = 0x20000;
constexpr std::uint32_t kLargeImage = 0x50000;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;

// First offset in [from, to) at which `text` starts and lies wholly below
// `to`; `to` is clipped to the view. Gives npos when there is none.
constexpr std::uint64_t kNotFound = ~std::uint64_t{0};
std::uint64_t FindText(ByteView view, std::uint64_t from, std::uint64_t to, std::string_view text) {
    if (to > view.size()) to = view.size();
    if (text.empty() || from >= to || to - from < text.size()) return kNotFound;
    std::string_view hay(reinterpret_cast<const char*>(view.data()) + from, static_cast<std::size_t>(to - from));
    std::size_t at = hay.find(text);
    return at == std::string_view::npos ? kNotFound : from + at;
}

bool BlockMatches(ByteView view, std::uint64_t block, std::string_view text) {
    // The first byte decides for almost every block; only a block that starts
    // with it is compared in full.
    if (!text.empty() && (block >= view.size() || view.data()[block] != static_cast<std::uint8_t>(text[0]))) return false;
    return view.matches(block, text.data(), text.size());
}

// Result of the block search: the offset relative to base of the block after
// the match, or kNoSignature.
std::uint32_t SearchBlocks(ByteView view, std::uint64_t base, std::string_view text) {
    if (text.size() > 15) text = text.substr(0, 15);
    // Covers the blocks from base to base + 0x1E000. A match at k = 2, the block at base + 0x20,
    // gives 0x30.
    for (std::uint32_t k = 0; k <= 0x1E00; ++k) {
        std::uint64_t block = base + 16ull * k;
        if (block >= view.size()) break;  // nothing is read past the end of the image
        if (BlockMatches(view, block, text)) return 16 * (k + 1);
    }
    return kNoSignature;
}

char Lower(std::uint8_t b) { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b); }

// The System BIOS scan: 64 KB windows from offset 0, "-lh" in any letter case
// at window offsets 2 to 0xFFFC; the module starts two bytes before it.
std::optional<std::uint32_t> ScanSystemBios(ByteView view) {
    const std::uint8_t* d = view.data();
    for (std::uint64_t w = 0; w < view.size(); w += kWindow) {
        // A hit at window offset 0 or 1 would put the module's start in the window before, so the
        // search begins at 2; this also keeps j - 2 from going below zero.
        std::uint64_t from = w + 2, last = std::min<std::uint64_t>(w + 0xFFFC, view.size() - 1);
        std::uint64_t j = from;
        while (j <= last) {
            const void* hit = std::memchr(d + j, '-', static_cast<std::size_t>(last - j + 1));
            if (!hit) break;
            j = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - d);
            if (view.has(j, 3) && Lower(d[j + 1]) == 'l' && Lower(d[j + 2]) == 'h') {
                return static_cast<std::uint32_t>(j - 2);
            }
            ++j;
        }
    }
    return std::nullopt;
}

// Whether the "-lh" of a member's method stands anywhere, in any letter case.
bool HoldsCompressedModule(ByteView view) {
    const std::uint8_t* d = view.data();
    for (std::uint64_t j = 0; j + 3 <= view.size();) {
        const void* hit = std::memchr(d + j, '-', static_cast<std::size_t>(view.size() - j));
        if (!hit) return false;
        j = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - d);
        if (j + 3 <= view.size() && Lower(d[j + 1]) == 'l' && Lower(d[j + 2]) == 'h') return true;
        ++j;
    }
    return false;
}

// HeaderSize + PackedSize + 4 of the module at `at`, at least 64 KB, as a
// chain start; a start beyond 32 bits (a damaged PackedSize) is kept at the
// top, past every image, so that the chain reads as empty.
std::uint32_t ChainStartAbove(ByteView view, std::uint32_t at) {
    // The 4 is one more than the 3 that ReadMemberAt adds between members. With header size 0x25
    // at offset 0, a packed size of 0x12000 gives a start of 0x12029, while 0x8000 gives only
    // 0x8029 and is raised to 0x10000.
    std::uint64_t extent = std::uint64_t{view.u8or(at, 0)} + view.u32or(at + 7ull, 0) + 4;
    std::uint64_t start = std::uint64_t{at} + std::max<std::uint64_t>(extent, kWindow);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(start, 0xFFFFFFFF));
}

}  // namespace

OpenImageResult AcceptImage(BiosImage& image, std::string& message) {
    const std::string& name = image.Name;
    message.clear();
    // Tested before the size is narrowed to 32 bits, since a larger file would otherwise get a
    // small, wrong S.
    if (image.Data.size() > 0xFFFFFFFFull) {
        image.Data.clear();
        message = name + " is not a System BIOS image: it is 4 GB or larger";
        return OpenImageResult::kRefused;
    }
    image.S = static_cast<std::uint32_t>(image.Data.size());
    // The minimum also protects later code: LocateRegions and FindLayoutMarker subtract up to
    // 0x20000 from S without a check of their own.
    if (image.S < kMinimumImage) {
        message = name + " is not a System BIOS image: it is shorter than 128 KB";
        return OpenImageResult::kRefused;
    }
    // A dump of one value is what a failed chip read gives (a loose clip, the
    // wrong chip selected), not an image with free space.
    const std::uint8_t first = image.Data[0];
    if (std::all_of(image.Data.begin(), image.Data.end(), [first](std::uint8_t b) { return b == first; })) {
        char value[8];
        std::snprintf(value, sizeof value, "%02Xh", first);
        message = first == 0xFF || first == 0x00
                      ? name + " is erased: every byte is " + value + " (a blank chip, or a read that failed)"
                      : name + " is blank: every byte is " + value + " (a read that failed)";
        return OpenImageResult::kRefused;
    }
    if (!HoldsCompressedModule(image.View())) {
        message = name + " is not a System BIOS image: it holds no compressed module";
        return OpenImageResult::kRefused;
    }
    image.OpenNote.clear();
    const std::uint32_t kb = image.S / 1024;
    // An unusual size only leaves a note and the image still opens. 0x60000 bytes are shown as 384
    // KB, but 0x40200 is not a whole number of KB and is shown as 262656 bytes.
    if (image.S != 0x20000 && image.S != 0x40000 && image.S != 0x80000 && image.S != 0x100000)
        image.OpenNote = name + " is " + std::to_string(image.S % 1024 ? image.S : kb) + (image.S % 1024 ? " bytes" : " KB") +
                         ": flash dumps are a power of two; a header or a cut read?";
    return OpenImageResult::kOpened;
}

// Starts from a fresh BiosImage, so nothing of an earlier file survives. The regions are not
// located here; the caller has to run LocateRegions after a successful open.
OpenImageResult LoadImage(const std::string& name, BiosImage& image, std::string& message) {
    image = BiosImage{};
    image.Name = name;
    message.clear();
    ImageFile file;
    switch (file.Open(name, false, image.Data, message)) {
        case ImageFile::Status::kOpened:
            break;
        case ImageFile::Status::kNotFound:
            return OpenImageResult::kNotFound;
        default:
            return OpenImageResult::kRefused;
    }
    return AcceptImage(image, message);
}

std::uint32_t FindBlockSignature(const BiosImage& image, std::uint32_t base, std::string_view text) {
    return SearchBlocks(image.View(), base, text);
}

bool TestBlockSignature(const BiosImage& image, std::uint32_t base, std::string_view text) {
    std::uint32_t r = SearchBlocks(image.View(), base, text);
    // A missing signature does not give false by itself: the test then looks at base + 0x1E010,
    // the block after the last one searched, for the 55 AA that begins an option ROM.
    std::uint64_t next = std::uint64_t{base} + (r == kNoSignature ? 0x1E010u : r);
    ByteView v = image.View();
    return v.u8or(next, 0) == 0x55 && v.u8or(next + 1, 0) == 0xAA;
}

LayoutMarker FindLayoutMarker(const BiosImage& image) {
    ByteView v = image.View();
    // The lower window is searched first, so a marker there wins over one in the last 64 KB.
    const std::uint32_t windows[2] = {image.S - 0x20000u, image.S - 0x10000u};
    for (std::uint32_t start : windows) {
        // Offsets 0 to 0xFFF9 of the window: the marker must end before the window's last byte.
        std::uint64_t at = FindText(v, start, std::uint64_t{start} + 0xFFF9 + 6, "*BBSS*");
        if (at != kNotFound) return {true, static_cast<std::uint32_t>(at), start};
    }
    return {};
}

void LocateRegions(BiosImage& image) {
    ByteView v = image.View();
    const std::uint32_t S = image.S;
    image.LogoOptionByte = v.u8or(S - 0x1FA6u, 0);

    // These defaults stand when no marker is found, and resetting them keeps a second call from
    // mixing in values of the first.
    image.ChecksumBlock = 0;
    image.AreaEnd = 0xB000;
    image.ImdFlag = false;
    image.LargeLayout = false;
    image.SystemBiosStart = 0;
    image.ImdOffset = 0;
    image.W6 = image.W8 = image.W12 = image.W18 = 0;

    LayoutMarker marker = FindLayoutMarker(image);
    image.LayoutFound = marker.Found;
    image.M = marker.M;
    image.WindowBase = marker.WindowBase;
    if (marker.Found) {
        const std::uint32_t M = marker.M, base = marker.WindowBase;
        image.ImdFlag = (v.u8or(M - 26u, 0) & 0x02) != 0;
        image.W6 = v.u16or(M + 6ull, 0);
        image.W8 = v.u16or(M + 8ull, 0);
        image.W12 = v.u16or(M + 12ull, 0);
        image.W18 = v.u16or(M + 18ull, 0);
        image.LargeLayout = (image.W8 & 0x000F) != 0 && S >= kLargeImage;
        if (image.LargeLayout) {
            std::uint32_t page = image.W6 & 0xF000u;
            std::uint16_t L = v.u16or(std::uint64_t{base} + page + 0x0A, 0);
            std::uint32_t bank = image.W6 & 0x000Fu;
            // The low digit of W6 selects a 64 KB bank, counted as if the image ended at 1 MB. In
            // a 0x80000 image S - 0x100000 wraps to 0xFFF80000, and adding bank 0xE wraps back to
            // 0x60000. With page 0x4000 and L 0x8000 the block is at 0x6C000.
            image.ChecksumBlock = S - 0x100000u + bank * 0x10000u + ((L + page) & 0xF000u);
            // Here the low digit of W18 is the bank and the rest the offset in it, counted from
            // the start of the file: 0x8003 gives 0x38000.
            image.ImdOffset = (image.W18 & 0x000Fu) * 0x10000u + (image.W18 & 0xFFF0u);
        } else {
            image.ChecksumBlock = base + (image.W8 & 0xF000u);
            image.ImdOffset = base + (image.W18 & 0xF000u);
        }
        image.AreaEnd = base + (image.W12 & 0xF000u);
    }

    if (S >= kLargeImage) {
        // LoadImage refuses such images without a module; here they keep
        // SystemBiosStart 0 and a chain start 64 KB above it.
        std::optional<std::uint32_t> module = ScanSystemBios(v);
        image.SystemBiosStart = module.value_or(0);
        image.ChainStart = module ? ChainStartAbove(v, *module) : kWindow;
    } else if (v.u16or(17, 0) == 0x5000) {
        image.ChainStart = ChainStartAbove(v, 0);
    } else {
        image.ChainStart = 0;
        image.AreaEnd = S - 0x20000u;
    }

    image.ChecksumWordOffset = image.ImdFlag ? image.ImdOffset : S - 0x1FACu;
    // Must come last, because the size record is looked up just below the final AreaEnd.
    image.NcpuSize = ReadNcpuSize(image, image.AreaEnd);
}

std::uint32_t ReadNcpuSize(const BiosImage& image, std::uint32_t areaEnd) {
    static const char kName[13] = {'N', 'C', 'P', 'U', 'C', 'O', 'D', 'E', '.', 'B', 'I', 'N', '\0'};
    ByteView v = image.View();
    // The name stands 16 bytes below the area end and is compared with its closing zero; the size
    // stands 8 bytes below the name. The test for 24 keeps both offsets from wrapping.
    if (areaEnd < 24 || !v.matches(areaEnd - 16ull, kName, sizeof kName)) return 0;
    return v.u32or(areaEnd - 24ull, 0);
}

std::optional<std::uint32_t> FindFreeAddress(const BiosImage& image, bool bounded) {
    ByteView v = image.View();
    const std::uint64_t S = image.S;
    std::uint64_t from = S >= 0x1FFFF ? S - 0x1FFFF : 0;
    // Bounded: the marker must lie below S - 0x3FFF (p + 4 < S - 0x3FFF).
    std::uint64_t to = bounded ? (S >= 0x4000 ? S - 0x4000 : 0) : S;
    std::uint64_t at = FindText(v, from, to, "*BS1");
    if (at == kNotFound) return std::nullopt;
    std::uint32_t value;
    // Only the first marker counts: if its value cannot be read, or is all zeros or all ones, no
    // later one is tried.
    if (!v.u32(at + 11, value) || value == 0 || value == 0xFFFFFFFF) return std::nullopt;
    return value;
}

std::uint32_t FindNcpuSizeAfterFree(const BiosImage& image) {
    std::optional<std::uint32_t> free = FindFreeAddress(image, false);
    // The stored value is relative to the image end, as ClosingPass writes it, so adding S wraps
    // to a file offset: 0xFFFF0000 in a 0x40000 image gives 0x30000. Without a value the search
    // covers the whole image.
    std::uint32_t from = free ? *free + image.S : 0;
    ByteView v = image.View();
    std::uint64_t at = FindText(v, from, v.size(), "*ALIN16*");
    return at == kNotFound ? 0 : v.u32or(at + 8, 0);
}

ChainEntry ReadMemberAt(const BiosImage& image, std::uint32_t p) {
    ChainEntry e;
    ByteView v = image.View();
    std::uint32_t packed;
    // The method text must be lower case here, unlike in the two scans. On failure the entry is
    // returned before End is cleared, which is how callers see that the chain stops.
    if (!v.matches(p + 2ull, "-lh", 3) || !v.u32(p + 7ull, packed) || packed == kEndOfChain) return e;
    MemberHeader& h = e.Header;
    h.HeaderSize = v.u8or(p, 0);
    h.HeaderSum = v.u8or(p + 1ull, 0);
    for (int i = 0; i < 5; ++i) h.MethodId[i] = static_cast<char>(v.u8or(p + 2ull + i, 0));
    h.PackedSize = packed;
    h.OriginalSize = v.u32or(p + 11ull, 0);
    h.TypeSuffix = v.u16or(p + 15ull, 0);
    h.TypeWord = v.u16or(p + 17ull, 0);
    h.FileAttribute = v.u8or(p + 19ull, 0);
    h.HeaderLevel = v.u8or(p + 20ull, 0);
    std::uint8_t nameLength = v.u8or(p + 21ull, 0);
    ByteView name = v.sub(p + 22ull, nameLength);
    h.MemberName.assign(reinterpret_cast<const char*>(name.data()), name.size());
    // Found from the header's end, while the fields below count from the name. With a 12-character
    // name and header size 37, the CRC is at p + 34, OsId at p + 36 and ExtHeaderSize at p + 37.
    h.DataCrc = v.u16or(std::uint64_t{p} + h.HeaderSize - 3, 0);
    h.OsId = v.u8or(p + 24ull + nameLength, 0);
    h.ExtHeaderSize = v.u16or(p + 25ull + nameLength, 0);

    std::uint64_t extent = std::uint64_t{h.HeaderSize} + packed + 3;
    e.End = false;
    e.Extent = static_cast<std::uint32_t>(std::min<std::uint64_t>(extent, 0xFFFFFFFF));
    // Next keeps the full 64-bit sum while Extent is capped, so a damaged packed size cannot wrap
    // and seem to end inside the image.
    e.Next = std::uint64_t{p} + extent;
    e.Inside = e.Next <= image.S;
    return e;
}

// Walks the chain to its end, or to the first member that does not fit, then skips the 0xFF bytes
// behind it; the first other byte, or top, is the estimate. From 0x30000 bytes up, the last 64 KB
// are left out.
std::uint32_t EstimateAreaEnd(const BiosImage& image) {
    const std::uint64_t top = image.S >= 0x30000 ? image.S - 0x10000u : image.S;
    std::uint64_t p = image.ChainStart;
    while (p < top) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End || !e.Inside || e.Next <= p) break;
        p = e.Next;
    }
    std::uint64_t q = p;
    while (q < top && image.Data[q] == 0xFF) ++q;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(p, q), image.S));
}

ChainHead ClassifyChainStart(const BiosImage& image) {
    const std::uint32_t p = image.ChainStart;
    ByteView v = image.View();
    ChainEntry e = ReadMemberAt(image, p);
    if (!e.End) {
        std::uint8_t size = v.u8or(p, 0);
        // A readable member is not enough: the header bytes must also add up to the stored sum, or
        // the start counts as foreign. The range test comes first because HeaderSum gets a bare
        // pointer.
        if (v.has(p + 2ull, size) && HeaderSum(v.data() + p + 2, size) == v.u8or(p + 1ull, 0)) return ChainHead::kMember;
        return ChainHead::kForeign;
    }
    return HoldsStrayBytes(image, p) ? ChainHead::kForeign : ChainHead::kEnd;
}

bool HoldsStrayBytes(const BiosImage& image, std::uint64_t p) {
    // Only the packed-size field is looked at. All ones there, as in erased flash, means the end
    // of the chain, and so does a field that cannot be read.
    return p < image.S && image.View().u32or(p + 7, kEndOfChain) != kEndOfChain;
}

// Moves the members at dst + gap down to dst and erases the rest up to bound. With a gap of 0
// nothing moves, but the bytes behind the chain are still erased.
void CompactChain(BiosImage& image, std::uint32_t dst, std::uint32_t gap, std::uint32_t bound) {
    ByteView v = image.View();
    const std::uint64_t limit = std::min<std::uint64_t>(bound, image.S);
    const std::uint64_t src = std::uint64_t{dst} + gap;
    std::uint8_t* d = image.Data.data();
    std::uint64_t moved = 0;
    while (src + moved < limit) {
        std::uint64_t at = src + moved;
        std::uint32_t packed;
        if (!v.u32(at + 7, packed) || packed == kEndOfChain) break;
        std::uint64_t n = std::uint64_t{v.u8or(at, 0)} + packed + 3;
        // A member that runs past the bound is cut there: nothing above the
        // region the chain may occupy is moved into it.
        if (at + n > limit) n = limit - at;
        // Each member is copied after its size was read, and the copy ends no higher than the next
        // one to read, so unread members stay intact. After members of 0x1000 and 0x800 bytes,
        // moved is 0x1800.
        if (gap) std::memmove(d + dst + moved, d + at, static_cast<std::size_t>(n));
        moved += n;
    }
    if (std::uint64_t{dst} + moved < limit) {
        // Clears the old copies left above the moved chain; the 0xFF bytes also form the end mark
        // that stops later walks.
        std::memset(d + dst + moved, 0xFF, static_cast<std::size_t>(limit - dst - moved));
    }
    image.Changed = true;
}

std::uint64_t FileLength(const std::string& name) { return FileLengthOf(name); }

}  // namespace modfuse
