// Pictures and images for the tests of the logo rules: LogoBitmaps of a
// given signature, System BIOS modules that check one, and images that hold
// them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lzh/archive.h"
#include "payload/vga_palette.h"
#include "support/image_builder.h"

namespace modfuse::testing {

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A LogoBitmap of w x h with signature `sig`: zero pixel rows, "RGB " and a
// colour block that is the standard palette for 16 colours.
inline Bytes Logo(const std::string& sig, std::uint16_t w, std::uint16_t h, bool sixteen) {
    std::uint32_t rowBytes = sixteen ? ((w + 7u) / 8) * 4 : (w + 7u) & ~7u;
    Bytes out = Text(sig);
    out.resize(8 + std::size_t(h) * rowBytes, 0);
    PutU16(&out[4], w);
    PutU16(&out[6], h);
    Bytes marker = Text("RGB ");
    out.insert(out.end(), marker.begin(), marker.end());
    if (sixteen) {
        for (const Rgb& c : StandardColours()) out.insert(out.end(), {std::uint8_t(c.B >> 2), std::uint8_t(c.G >> 2), std::uint8_t(c.R >> 2)});
    } else {
        for (int i = 0; i < 256; ++i) out.insert(out.end(), {std::uint8_t(i & 63), std::uint8_t(i >> 2), 0});
    }
    return out;
}

// A module of filler with the compares at the given offsets.
inline Bytes Module(std::initializer_list<std::pair<std::size_t, const char*>> compares, std::size_t size = 0x2000) {
    Bytes m = Pattern(size, 11);
    for (std::size_t i = 0; i + 4 < m.size(); ++i)  // no stray compare in the filler
        if (m[i] == 0x66 && m[i + 1] == 0x81) m[i + 1] = 0x80;
    for (auto [at, imm] : compares) {
        const std::uint8_t op[5] = {0x66, 0x81, 0x3E, 0x00, 0x00};
        std::memcpy(&m[at], op, 5);
        std::memcpy(&m[at + 5], imm, std::strlen(imm));
    }
    return m;
}

// An lh5 member as it lies in an image (the archive without its end byte).
inline Bytes Packed(const Bytes& data, const char* name, const char* type) {
    Bytes archive;
    PackArchive(ByteView(data), 0, name, type, archive);
    archive.pop_back();
    return archive;
}

// A 256 KB image with its layout record: the System BIOS module (lh5, of the
// given bytes) at 0 and the chain from 0x10000.
inline Bytes LogoImage(const Bytes& module, const std::vector<Bytes>& members) {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    b.Layout(0x2F010, w);
    b.Member(0, Packed(module, "original.bin", "5000:0"));
    b.Chain(0x10000, members);
    return b.bytes();
}

}  // namespace modfuse::testing
