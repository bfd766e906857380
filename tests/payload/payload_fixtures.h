// Helpers for the payload tests: a temporary working folder and what it
// holds, the archive of a member in an image, a small BMP writer and readers
// for BMP and LogoBitmap files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "support/temp_dir_test.h"

namespace modfuse::testing {

// Runs each test in a fresh temporary folder, so that whatever a run leaves
// in the current folder can be seen, and goes with the folder.
using InTempDir = CurrentTempDirTest;

using Names = std::set<std::string>;

// The names of everything in the current folder.
inline Names FilesHere() {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

// The one-member archive that a member of an image stands for: its header
// and data as they lie at `offset`, and the 0x00 end byte. A compressed
// member carries that end byte in the image; a stored one ends with its data.
inline Bytes ArchiveOfMember(ByteView image, std::uint64_t offset, const MemberHeader& header) {
    const std::uint64_t length = header.TotalSize() + static_cast<std::uint64_t>(header.PackedSize);
    Bytes archive = image.copy(offset, length);
    if (!header.IsStored()) {
        EXPECT_EQ(image.u8or(offset + length, 0xEE), 0x00) << "the end byte of " << header.MemberName;
    }
    archive.push_back(0x00);
    return archive;
}

// Whether this build packs and expands archives in memory.
inline bool InMemoryCodecAvailable() {
    try {
        const Bytes data(100, 0x5A);
        Bytes archive, back;
        PackArchive(ByteView(data), 0, "probe.bin", "4000:0", archive);
        return ExpandArchive(ByteView(archive), back) && back == data;
    } catch (const CodecError&) {
        return false;
    }
}

using Colour = std::array<std::uint8_t, 4>;  // blue, green, red, fourth byte

struct BmpPicture {
    std::uint16_t bits = 8;
    std::uint32_t compression = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<Colour> palette;       // written as the colour table
    std::vector<std::uint8_t> pixels;  // width * height indices, top row first
    std::int64_t pixelOffset = -1;     // default: right after the table

    std::uint8_t& At(std::uint32_t x, std::uint32_t yTop) { return pixels[std::size_t(yTop) * width + x]; }
};

inline std::uint32_t BmpStride(std::uint32_t bits, std::uint32_t width) {
    return ((width * bits + 31) / 32) * 4;
}

inline Bytes MakeBmp(const BmpPicture& p) {
    std::uint32_t offset = p.pixelOffset >= 0 ? static_cast<std::uint32_t>(p.pixelOffset)
                                              : static_cast<std::uint32_t>(54 + 4 * p.palette.size());
    std::uint32_t stride = BmpStride(p.bits, p.width);
    Bytes b(std::max<std::size_t>(54, std::size_t(offset) + std::size_t(stride) * p.height), 0);
    b[0] = 'B', b[1] = 'M';
    PutU32(&b[2], static_cast<std::uint32_t>(b.size()));
    PutU32(&b[10], offset);
    PutU32(&b[14], 40);
    PutU32(&b[18], p.width);
    PutU32(&b[22], p.height);
    PutU16(&b[26], 1);
    PutU16(&b[28], p.bits);
    PutU32(&b[30], p.compression);
    PutU32(&b[34], stride * p.height);
    PutU32(&b[46], static_cast<std::uint32_t>(p.palette.size()));
    for (std::size_t i = 0; i < p.palette.size() && 54 + 4 * i + 4 <= offset; ++i)
        for (int k = 0; k < 4; ++k) b[54 + 4 * i + k] = p.palette[i][k];
    if (p.pixels.size() != std::size_t(p.width) * p.height) return b;
    for (std::uint32_t i = 0; i < p.height; ++i) {  // bottom row first
        std::uint32_t yTop = p.height - 1 - i;
        std::uint8_t* row = &b[offset + std::size_t(i) * stride];
        for (std::uint32_t x = 0; x < p.width; ++x) {
            std::uint8_t v = p.pixels[std::size_t(yTop) * p.width + x];
            if (p.bits == 4)
                row[x / 2] |= (x & 1) ? (v & 0x0F) : static_cast<std::uint8_t>(v << 4);
            else if (p.bits == 8)
                row[x] = v;
        }
    }
    return b;
}

// The colour of pixel (x, yTop) of an uncompressed 4- or 8-bit BMP.
inline Colour BmpColourAt(const Bytes& b, std::uint32_t x, std::uint32_t yTop) {
    ByteView v(b);
    std::uint32_t offset = v.u32or(10, 0), w = v.u32or(18, 0), h = v.u32or(22, 0), bits = v.u16or(28, 0);
    std::uint32_t row = offset + (h - 1 - yTop) * BmpStride(bits, w);
    std::uint8_t idx = bits == 4 ? ((x & 1) ? v.u8or(row + x / 2, 0) & 0x0F : v.u8or(row + x / 2, 0) >> 4)
                                 : v.u8or(row + x, 0);
    return Colour{v.u8or(54 + 4u * idx, 0), v.u8or(55 + 4u * idx, 0), v.u8or(56 + 4u * idx, 0),
                  v.u8or(57 + 4u * idx, 0)};
}

// Reading a LogoBitmap: index of pixel (x, r) and the 6-bit colour of a slot,
// given back as (blue, green, red) whatever the stored order.
struct LogoView {
    const Bytes& b;
    bool sixteen;
    std::uint32_t rowBytes;

    std::uint32_t Width() const { return ByteView(b).u16or(4, 0); }
    std::uint32_t Height() const { return ByteView(b).u16or(6, 0); }
    std::size_t BlockAt() const { return 8 + std::size_t(Height()) * rowBytes; }
    std::uint8_t Index(std::uint32_t x, std::uint32_t r) const {
        std::size_t row = 8 + std::size_t(r) * rowBytes;
        if (!sixteen) return b.at(row + x);
        std::uint32_t plane = rowBytes / 4;
        std::uint8_t v = 0;
        for (std::uint32_t p = 0; p < 4; ++p)
            if (b.at(row + p * plane + x / 8) & (0x80 >> (x & 7))) v |= static_cast<std::uint8_t>(1 << p);
        return v;
    }
    std::array<std::uint8_t, 3> Slot(std::uint32_t slot) const {
        std::size_t at = BlockAt() + 4 + 3 * std::size_t(slot);
        if (sixteen) return {b.at(at), b.at(at + 1), b.at(at + 2)};
        return {b.at(at + 2), b.at(at + 1), b.at(at)};
    }
    std::array<std::uint8_t, 3> ColourAt(std::uint32_t x, std::uint32_t r) const { return Slot(Index(x, r)); }
};

inline std::array<std::uint8_t, 3> SixBit(const Colour& c) {
    return {static_cast<std::uint8_t>(c[0] >> 2), static_cast<std::uint8_t>(c[1] >> 2),
            static_cast<std::uint8_t>(c[2] >> 2)};
}

}  // namespace modfuse::testing
