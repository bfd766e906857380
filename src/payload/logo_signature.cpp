#include "payload/logo_signature.h"

#include <cstring>
#include <vector>

#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "payload/vga_palette.h"

namespace modfuse {
namespace {

constexpr std::uint16_t kLogoType = 0x4000;
constexpr std::uint16_t kEpaType = 0x4002;

bool MarkerAt(ByteView logo, std::uint64_t at) {
    if (!logo.has(at, 4)) return false;
    auto lower = [&](std::uint64_t i) { return static_cast<std::uint8_t>(logo.u8or(at + i, 0) | 0x20); };
    return lower(0) == 'r' && lower(1) == 'g' && lower(2) == 'b' && logo.u8or(at + 3, 0) == ' ';
}

// The member expanded in memory, or nothing. A stored member is its data as
// it lies (OriginalSize must equal PackedSize). A header whose sum is wrong
// is refused as the codec refuses it. Other members go to the codec
// only with a method it knows and a header it can read, so that it has no
// "Unknown method" to print; its fatal errors mean the member is absent. The
// codec still reports a CRC mismatch of a damaged lh5 member on standard
// error, and its output is taken as the codec takes it.
std::optional<Bytes> ExpandMemberAt(const BiosImage& image, std::uint32_t p, const ChainEntry& e) {
    const MemberHeader& h = e.Header;
    if (h.HeaderSize == 0 || h.OriginalSize > kMaxExpandedSize) return std::nullopt;
    // The header and the data, without the byte that follows the member.
    const std::uint64_t dataAt = std::uint64_t{h.HeaderSize} + 2;
    ByteView member = image.View().sub(p, dataAt + h.PackedSize);
    if (!member.has(dataAt, h.PackedSize)) return std::nullopt;
    if (HeaderSum(member.data() + 2, h.HeaderSize) != h.HeaderSum) return std::nullopt;
    if (h.IsStored()) {
        if (h.OriginalSize != h.PackedSize) return std::nullopt;
        return member.copy(dataAt, h.PackedSize);
    }
    if (!h.IsMethod("-lh4-") && !h.IsMethod("-lh5-")) return std::nullopt;
    Bytes out;
    try {
        if (!ExpandArchive(member, out)) return std::nullopt;
    } catch (const CodecError&) {
        return std::nullopt;
    }
    return out;
}

// Visits the members of the chain in order until visit returns true. Positions
// only grow, and the walk ends at a member that does not lie wholly inside
// the image, so a hostile chain cannot loop or lead outside.
template <typename Visit>
void WalkMembers(const BiosImage& image, Visit visit) {
    std::uint64_t p = image.ChainStart;
    while (p < image.Data.size()) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End || !e.Inside) return;
        if (visit(static_cast<std::uint32_t>(p), e)) return;
        p = e.Next;
    }
}

constexpr std::uint16_t kSystemBiosType = 0x5000;
// So many System BIOS-type modules are expanded at most: a hostile image
// full of such headers costs no more than a few real modules.
constexpr std::size_t kMaxSystemBiosModules = 8;

}  // namespace

std::vector<std::uint32_t> SystemBiosModules(const BiosImage& image) {
    std::vector<std::uint32_t> found;
    auto add = [&](std::uint64_t p) {
        if (p >= image.Data.size() || found.size() >= kMaxSystemBiosModules) return;
        const auto at = static_cast<std::uint32_t>(p);
        for (std::uint32_t known : found)
            if (known == at) return;
        ChainEntry e = ReadMemberAt(image, at);
        if (e.End || !e.Inside || e.Header.TypeWord != kSystemBiosType) return;
        found.push_back(at);
    };
    // A module lies at SystemBiosStart only when the chain starts above it;
    // otherwise the member there is the chain's first component.
    if (image.ChainStart > image.SystemBiosStart) add(image.SystemBiosStart);
    WalkMembers(image, [&](std::uint32_t p, const ChainEntry& e) {
        if (e.Header.TypeWord == kSystemBiosType) add(p);
        return false;
    });
    // Member headers anywhere in the image: "-lh" two bytes after the start.
    const ByteView data = image.View();
    for (std::uint64_t at = 2; data.has(at, 3) && found.size() < kMaxSystemBiosModules; ++at) {
        const void* next = std::memchr(data.data() + at, '-', static_cast<std::size_t>(data.size() - at));
        if (!next) break;
        at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next) - data.data());
        if (data.matches(at, "-lh", 3)) add(at - 2);
    }
    return found;
}

std::optional<Bytes> ExpandChainMember(const BiosImage& image, std::uint32_t p, const ChainEntry& entry) {
    return ExpandMemberAt(image, p, entry);
}

std::optional<Bytes> ExpandFirstMember(const BiosImage& image, std::uint16_t typeWord) {
    std::optional<Bytes> found;
    WalkMembers(image, [&](std::uint32_t p, const ChainEntry& e) {
        if (e.Header.TypeWord != typeWord) return false;
        found = ExpandMemberAt(image, p, e);
        return true;
    });
    return found;
}

std::optional<LogoBitmapLayout> ReadLogoBitmapLayout(ByteView logo) {
    LogoBitmapLayout layout;
    layout.Width = logo.u16or(4, 0);
    layout.Height = logo.u16or(6, 0);
    if (layout.Width == 0 || layout.Height == 0) return std::nullopt;
    for (bool sixteen : {false, true}) {
        std::uint32_t w = layout.Width;
        layout.Sixteen = sixteen;
        layout.RowBytes = sixteen ? ((w + 7) / 8) * 4 : (w + 7) & ~7u;
        layout.MarkerAt = 8 + std::uint64_t{layout.Height} * layout.RowBytes;
        if (!MarkerAt(logo, layout.MarkerAt)) continue;
        if (!logo.has(layout.ColoursAt(), 3ull * layout.Colours())) return std::nullopt;
        return layout;
    }
    return std::nullopt;
}

std::optional<LogoSignatureBytes> SignatureOfLogoBitmap(ByteView logo) {
    if (!logo.matches(2, "BM", 2) || !ReadLogoBitmapLayout(logo)) return std::nullopt;
    return LogoSignatureBytes{logo.data()[0], logo.data()[1], 'B', 'M'};
}

std::optional<LogoSignatureBytes> SignatureCheckedBySystemBios(ByteView module) {
    static const std::uint8_t kCompare[5] = {0x66, 0x81, 0x3E, 0x00, 0x00};
    const std::uint8_t* d = module.data();
    for (std::uint64_t at = 0; module.has(at, 9); ++at) {
        // Straight to the next 0x66 byte; only there is the whole compare made.
        const void* next = std::memchr(d + at, kCompare[0], static_cast<std::size_t>(module.size() - 8 - at));
        if (!next) break;
        at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next) - d);
        if (std::memcmp(d + at, kCompare, 5) != 0) continue;
        if (!module.matches(at + 7, "BM", 2)) continue;
        return LogoSignatureBytes{module.data()[at + 5], module.data()[at + 6], 'B', 'M'};
    }
    return std::nullopt;
}

LogoSignature FindLogoSignature(const BiosImage& image) {
    LogoSignature found;
    std::optional<LogoSignatureBytes> fromMember;
    WalkMembers(image, [&](std::uint32_t p, const ChainEntry& e) {
        if (e.Header.TypeWord != kLogoType && e.Header.TypeWord != kEpaType) return false;
        std::optional<Bytes> logo = ExpandMemberAt(image, p, e);
        if (!logo) return false;
        ByteView view(*logo);
        std::optional<LogoSignatureBytes> signature = SignatureOfLogoBitmap(view);
        if (!signature) return false;  // the cell form of the EPA picture, or something else
        if (!fromMember) fromMember = signature;
        std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(view);
        if (layout->Sixteen) {
            if (!IsStandardColourBlock(view.sub(layout->ColoursAt(), 48))) found.LoadsPalettes = true;
        } else {
            found.Has256ColourLogo = true;
        }
        return false;
    });
    if (fromMember) {
        found.Bytes = *fromMember;
        found.From = LogoSignature::kLogoMember;
        return found;
    }
    // Every System BIOS-type module is asked: the one below the chain, those
    // on it, and those that lie elsewhere in the image (a second copy outside
    // the chain may be the one that draws the logo).
    for (std::uint32_t at : SystemBiosModules(image)) {
        found.Searched.push_back(at);
        ChainEntry e = ReadMemberAt(image, at);
        std::optional<Bytes> module = ExpandMemberAt(image, at, e);
        std::optional<LogoSignatureBytes> signature;
        if (module) signature = SignatureCheckedBySystemBios(ByteView(*module));
        if (signature) {
            found.Bytes = *signature;
            found.From = LogoSignature::kSystemBios;
            found.CheckedAt = at;
            break;
        }
    }
    return found;
}

}  // namespace modfuse
