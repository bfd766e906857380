/*
 * Converts between uncompressed BMP files and pictures of standard-colour indices. Reading checks
 * the header, the size and then that table and rows lie inside the file; it maps the colour table
 * first, so that each pixel costs only a lookup. Writing runs through Bmp16WithColours, which lays
 * out headers, table and rows in one buffer, with StandardColourBmp as the stricter entry to it.
 * Both directions take the padded row length from Stride. A failed read is told by its status, a
 * failed write by an empty result.
 */
#include "payload/standard_bmp.h"

#include <array>
#include <cstdlib>

#include "payload/vga_palette.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;

// Bytes in one row, rounded up to a multiple of 4 as BMP requires: 5 pixels of 4 bits are 20 bits,
// (20 + 31) / 32 = 1, so 4 bytes. The 64-bit product cannot overflow.
std::uint64_t Stride(std::uint32_t bits, std::uint32_t width) { return ((std::uint64_t{width} * bits + 31) / 32) * 4; }

}  // namespace

// A negative side counts as 0, which gives an empty picture whose Indices still match its size.
Pixels16 MakePixels16(int width, int height, std::uint8_t fill) {
    Pixels16 p;
    p.Width = width > 0 ? width : 0;
    p.Height = height > 0 ? height : 0;
    p.Indices.assign(static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height), fill);
    return p;
}

StandardBmpRead ReadStandardColourBmp(ByteView file) {
    StandardBmpRead r;
    std::uint32_t headerSize = 0;
    // The fields below sit at the offsets of the 40-byte header, so a shorter one is refused. Once
    // these 54 bytes are known to be there, the zero fallbacks of the header reads are not used.
    if (!file.matches(0, "BM", 2) || !file.u32(14, headerSize) || headerSize < kInfoHeader ||
        !file.has(kFileHeader, kInfoHeader)) {
        r.Result = StandardBmpRead::kNotBmp;
        return r;
    }
    const std::uint32_t pixelOffset = file.u32or(10, 0);
    const auto width = static_cast<std::int32_t>(file.u32or(18, 0));
    const auto height = static_cast<std::int32_t>(file.u32or(22, 0));
    const std::uint16_t planes = file.u16or(26, 0), bits = file.u16or(28, 0);
    const std::uint32_t compression = file.u32or(30, 0);
    std::uint32_t colours = file.u32or(46, 0);
    if (planes != 1 || (bits != 4 && bits != 8) || compression != 0) {
        r.Result = StandardBmpRead::kUnsupported;
        return r;
    }
    // Widened before the sign is dropped, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    const std::int64_t rows = std::llabs(std::int64_t{height});
    if (width <= 0 || rows == 0 || width > std::int32_t{kMaxBmpSide} || rows > std::int64_t{kMaxBmpSide}) {
        r.Result = StandardBmpRead::kBadSize;
        return r;
    }
    const std::uint32_t maxColours = 1u << bits;
    // A count of 0 stands for the full table, 16 or 256 entries; a larger count is cut to that,
    // which keeps i inside the 256-entry arrays.
    if (colours == 0 || colours > maxColours) colours = maxColours;

    // The table follows the information header; each entry is blue, green,
    // red and a spare byte. Entries map once to their standard colour.
    const std::uint64_t tableAt = std::uint64_t{kFileHeader} + headerSize;
    if (!file.has(tableAt, 4ull * colours)) {
        r.Result = StandardBmpRead::kCut;
        return r;
    }
    std::array<std::uint8_t, 256> nearest{};
    std::array<bool, 256> exact{};
    for (std::uint32_t i = 0; i < colours; ++i) {
        std::uint64_t e = tableAt + 4ull * i;
        std::uint8_t b = file.u8or(e, 0), g = file.u8or(e + 1, 0), red = file.u8or(e + 2, 0);
        int n = NearestStandardColour(red, g, b);
        nearest[i] = static_cast<std::uint8_t>(n);
        exact[i] = StandardColours()[static_cast<std::size_t>(n)] == Rgb{red, g, b};
    }

    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(rows);
    const std::uint64_t stride = Stride(bits, w);
    if (!file.has(pixelOffset, stride * h)) {
        r.Result = StandardBmpRead::kCut;
        return r;
    }
    const bool topDown = height < 0;
    Pixels16 p = MakePixels16(static_cast<int>(w), static_cast<int>(h));
    for (std::uint32_t y = 0; y < h; ++y) {
        // Row 0 of the picture is the last one stored unless the file is top-down: with h = 3, y =
        // 0 reads stored row 2.
        std::uint64_t row = pixelOffset + stride * (topDown ? y : h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t index;
            if (bits == 4) {
                std::uint8_t b = file.u8or(row + x / 2, 0);
                // The high half of the byte is the left pixel of the pair.
                index = (x & 1) ? (b & 0x0F) : static_cast<std::uint8_t>(b >> 4);
            } else {
                index = file.u8or(row + x, 0);
            }
            // A short table leaves some indices without a colour: with 10 entries, pixel value 12
            // ends the read, and r.Pixels stays empty.
            if (index >= colours) {
                r.Result = StandardBmpRead::kBadIndex;
                return r;
            }
            p.At(static_cast<int>(x), static_cast<int>(y)) = nearest[index];
            if (!exact[index]) ++r.ChangedPixels;
        }
    }
    r.Pixels = std::move(p);
    r.Result = StandardBmpRead::kRead;
    return r;
}

Bytes StandardColourBmp(const Pixels16& pixels) {
    // Checked here because Bmp16WithColours would quietly mask 16 to 0.
    for (std::uint8_t v : pixels.Indices)
        if (v > 15) return {};
    return Bmp16WithColours(pixels, StandardColours());
}

Bytes Bmp16WithColours(const Pixels16& pixels, const std::array<Rgb, 16>& colours) {
    // At() does no bounds check, so the index count must match the size before the loop below.
    if (pixels.Width <= 0 || pixels.Height <= 0 ||
        pixels.Indices.size() != static_cast<std::size_t>(pixels.Width) * static_cast<std::size_t>(pixels.Height))
        return {};
    const auto w = static_cast<std::uint32_t>(pixels.Width), h = static_cast<std::uint32_t>(pixels.Height);
    const auto stride = static_cast<std::uint32_t>(Stride(4, w));
    const std::uint32_t offset = kFileHeader + kInfoHeader + 4 * 16;
    // The zero fill matters: it supplies the compression field, the row padding and the clear
    // bytes that the pixel loop ORs into.
    Bytes out(offset + std::size_t{stride} * h, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B', p[1] = 'M';
    PutU32(p + 2, static_cast<std::uint32_t>(out.size()));
    PutU32(p + 10, offset);
    PutU32(p + 14, kInfoHeader);
    PutU32(p + 18, w);
    PutU32(p + 22, h);
    PutU16(p + 26, 1);
    PutU16(p + 28, 4);
    PutU32(p + 34, stride * h);
    PutU32(p + 38, 3780);  // 96 dots per inch
    PutU32(p + 42, 3780);
    PutU32(p + 46, 16);
    for (std::size_t i = 0; i < 16; ++i) {
        const Rgb& c = colours[i];
        std::uint8_t* e = p + kFileHeader + kInfoHeader + 4 * i;
        e[0] = c.B, e[1] = c.G, e[2] = c.R, e[3] = 0;
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = p + offset + std::size_t{stride} * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t v = pixels.At(static_cast<int>(x), static_cast<int>(y)) & 0x0F;
            // Pixels 0 and 1 with values 3 and 10 make the byte 3Ah.
            row[x / 2] |= (x & 1) ? v : static_cast<std::uint8_t>(v << 4);
        }
    }
    return out;
}

}  // namespace modfuse
