// The four bytes that open a LogoBitmap. The System BIOS compares them before
// it draws a logo, so a new logo has to carry the ones the board expects:
// taken from a logo the image already holds, or from the compare in the
// System BIOS module itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

using LogoSignatureBytes = std::array<std::uint8_t, 4>;

// Where the parts of a LogoBitmap lie: after the 8-byte head come Height rows
// of RowBytes, then "RGB " at MarkerAt and 16 or 256 colours of 3 bytes.
struct LogoBitmapLayout {
    bool Sixteen = false;  // four bit planes per row and a 16-colour block
    std::uint16_t Width = 0, Height = 0;
    std::uint32_t RowBytes = 0;
    std::uint64_t MarkerAt = 0;
    std::uint64_t ColoursAt() const { return MarkerAt + 4; }
    std::uint32_t Colours() const { return Sixteen ? 16u : 256u; }
};

// The layout of the LogoBitmap in `logo`, found as the standard-bitmap
// conversion finds it: the 256-colour rows are tried first, then the 16-colour
// planes; the marker's letters may be in either case. Nothing when the width
// or height is 0, no marker stands where either layout puts it, or the colour
// block is cut. The signature bytes are not looked at.
std::optional<LogoBitmapLayout> ReadLogoBitmapLayout(ByteView logo);

// The first four bytes of `logo` when its bytes 2-3 are "BM" and the rest has
// the LogoBitmap structure.
std::optional<LogoSignatureBytes> SignatureOfLogoBitmap(ByteView logo);

// The immediate of the first `cmp dword [0], imm32` (66 81 3E 00 00 s0 s1 s2
// s3) in the expanded System BIOS module whose last two bytes are "BM".
// Compares with other immediates are passed over.
std::optional<LogoSignatureBytes> SignatureCheckedBySystemBios(ByteView expandedModule);

struct LogoSignature {
    LogoSignatureBytes Bytes = {'T', 'V', 'B', 'M'};
    enum Source { kLogoMember, kSystemBios, kFallback } From = kFallback;
    bool LoadsPalettes = false;     // a bitmap logo member has a 16-colour block other than the standard one
    bool Has256ColourLogo = false;  // a bitmap logo member has the 256-colour layout
    // The System BIOS-type modules that were asked for their logo compare
    // (image offsets), when no logo member gave the signature.
    std::vector<std::uint32_t> Searched;
    std::uint32_t CheckedAt = 0;  // kSystemBios: the module whose compare gave it
};

// The System BIOS-type modules (type word 0x5000) of the image, by offset:
// the one below the chain, those on the chain, then those whose member
// headers lie elsewhere in the image. At most eight, each wholly inside.
std::vector<std::uint32_t> SystemBiosModules(const BiosImage& image);

// The signature a new logo of `image` should carry: that of the first bitmap
// logo member (type word 0x4000 or 0x4002) in the chain, else the one the
// first of its System BIOS-type modules that compares one checks, else "TVBM". Members are expanded in memory; a
// member that claims more than 16 MiB, has an unknown method or fails to
// expand counts as absent. Prints nothing.
LogoSignature FindLogoSignature(const BiosImage& image);

// The first member of the chain with this type word, expanded in memory as
// FindLogoSignature expands them; nothing when there is none or it does not
// expand.
std::optional<Bytes> ExpandFirstMember(const BiosImage& image, std::uint16_t typeWord);
// The member at p of the chain (as ReadMemberAt gives it), expanded in
// memory the same way.
std::optional<Bytes> ExpandChainMember(const BiosImage& image, std::uint32_t p, const ChainEntry& entry);

}  // namespace modfuse
