#include "payload/bitmap.h"

#include <array>
#include <cstring>

#include "payload/vga_palette.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

// Every row, source or output, has to fit the converters' row buffer.
constexpr std::uint32_t kRowBufferBytes = 3216;
constexpr std::uint32_t kInfoEnd = 54;  // 14-byte file header + 40-byte information header
constexpr std::uint32_t kScreenWidth = 640;
constexpr std::uint32_t kScreenHeight = 480;

const char kLogoDepthMessage[] = " !! BMP colors not support (Only support 16 & 256 colors) !!\n";
const char kOsbDepthMessage[] = " !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n";

using Entry = std::array<std::uint8_t, 4>;  // blue, green, red, fourth byte

// A source bitmap whose header has been checked against the file.
struct SourceBitmap {
    bool sixteen = false;
    std::uint32_t width = 0, height = 0;
    std::uint32_t pixelOffset = 0;
    std::uint32_t stride = 0;        // bytes per stored source row
    std::uint32_t colours = 0;       // 16 or 256
    std::uint32_t heldEntries = 0;   // colour table entries the file really holds
    std::vector<Entry> palette;      // `colours` entries; bytes the table lacks are 0xFF
    ByteView file;

    // Colour index of pixel x of the source row that lies at `row` (bottom row first).
    std::uint8_t Index(std::uint32_t row, std::uint32_t x) const {
        std::uint64_t base = std::uint64_t(pixelOffset) + std::uint64_t(row) * stride;
        if (sixteen) {
            std::uint8_t b = file.u8or(base + x / 2, 0);
            return (x & 1) ? (b & 0x0F) : (b >> 4);
        }
        return file.u8or(base + x, 0);
    }
};

// Reads and checks the header. Prints the reason and gives false when the
// bitmap cannot be converted safely.
bool ReadSource(ByteView file, const char* depthMessage, SourceBitmap& bmp) {
    if (!file.has(0, 32)) {
        Report(" !! BMP file is cut short: its header is not all there !!\n");
        return false;
    }
    std::uint32_t depth = file.u32or(28, 0);
    if (depth != 4 && depth != 8) {
        Report("%s", depthMessage);
        return false;
    }
    bmp.file = file;
    bmp.sixteen = depth == 4;
    bmp.colours = bmp.sixteen ? 16 : 256;
    bmp.pixelOffset = file.u16or(10, 0);
    bmp.width = file.u16or(18, 0);
    bmp.height = file.u16or(22, 0);
    if (bmp.width == 0 || bmp.height == 0) {
        Report(" !! BMP width or height is 0 !!\n");
        return false;
    }
    std::uint32_t maxWidth = bmp.sixteen ? kRowBufferBytes * 2 : kRowBufferBytes;
    if (bmp.width > maxWidth) {
        Report(" !! BMP too wide (at most %u pixels at %u colors) !!\n", maxWidth, bmp.colours);
        return false;
    }
    bmp.stride = bmp.sixteen ? ((bmp.width + 7) / 8) * 4 : (bmp.width + 3) & ~3u;
    if (bmp.pixelOffset < kInfoEnd) {
        Report(" !! BMP pixel data offset %u lies inside its header !!\n", bmp.pixelOffset);
        return false;
    }
    if (!file.has(bmp.pixelOffset, std::uint64_t(bmp.height) * bmp.stride)) {
        Report(" !! BMP file is cut short: its pixel rows are not all there !!\n");
        return false;
    }
    // The colour table runs from offset 54 up to the pixel data. A shorter
    // table than the depth asks for leaves white (0xFF) entries: the bytes
    // behind it are pixels, not colours.
    std::uint32_t tableBytes = bmp.colours * 4;
    std::uint32_t held = bmp.pixelOffset - kInfoEnd;
    if (held > tableBytes) held = tableBytes;
    Bytes table = file.copy(kInfoEnd, held);
    table.resize(tableBytes, 0xFF);
    bmp.heldEntries = held / 4;
    bmp.palette.resize(bmp.colours);
    for (std::uint32_t i = 0; i < bmp.colours; ++i)
        std::memcpy(bmp.palette[i].data(), table.data() + i * 4, 4);
    return true;
}

// Lays out the indices of one row as four bit planes of rowBytes / 4 bytes;
// plane p holds bit p of each index, the leftmost pixel in the top bit.
void PutPlanarRow(const std::uint8_t* indices, std::uint32_t width, std::uint8_t* out, std::uint32_t rowBytes) {
    std::uint32_t plane = rowBytes / 4;
    std::memset(out, 0, rowBytes);
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
        for (std::uint32_t p = 0; p < 4; ++p)
            if (indices[x] & (1u << p)) out[p * plane + x / 8] |= mask;
    }
}

// Appends "RGB " and the colour block: 6-bit components, blue-green-red for
// 16 colours and red-green-blue for 256.
void PutColourBlock(Bytes& out, std::size_t at, const std::vector<Entry>& entries, bool sixteen) {
    std::memcpy(out.data() + at, "RGB ", 4);
    std::uint8_t* p = out.data() + at + 4;
    for (const Entry& e : entries) {
        if (sixteen) {
            p[0] = e[0] >> 2, p[1] = e[1] >> 2, p[2] = e[2] >> 2;
        } else {
            p[0] = e[2] >> 2, p[1] = e[1] >> 2, p[2] = e[0] >> 2;
        }
        p += 3;
    }
}

// The system colours that the BIOS draws its own text and frames with.
struct SystemColours {
    const SourceBitmap& bmp;
    std::vector<Entry>& target;
    std::uint8_t options;

    template <typename Pred>
    const Entry* FirstHeld(Pred pred) const {
        for (std::uint32_t i = 0; i < bmp.heldEntries; ++i)
            if (pred(bmp.palette[i])) return &bmp.palette[i];
        return nullptr;
    }
    void Dark() {
        if (options & 0x40) return;
        const Entry* e = FirstHeld([](const Entry& c) { return c[0] <= 40 && c[1] <= 40 && c[2] <= 40; });
        target[0] = e ? *e : Entry{0, 0, 0, 0};
    }
    void Grey() {
        if (options & 0x10) return;
        const Entry* e =
            FirstHeld([](const Entry& c) { return c[0] == c[1] && c[1] == c[2] && c[2] == c[3] && c[0] >= 100; });
        std::uint8_t v = e ? (*e)[0] : 0x80;
        target[7] = Entry{v, v, v, 0};
    }
    void Blue() {
        if (options & 0x80) return;
        const Entry* e = FirstHeld([](const Entry& c) { return c[0] >= 200 && c[1] <= 50 && c[2] <= 50; });
        target[9] = e ? *e : Entry{0xFF, 0, 0, 0};
    }
    void White() {
        if (options & 0x20) return;
        target[15] = Entry{0xFF, 0xFF, 0xFF, 0};
    }
};

bool IsFree(const Entry& e) { return e[0] == 0xFF && e[1] == 0xFF && e[2] == 0xFF && e[3] == 0xFF; }

// The slot that the boards of the bitmap generation draw with the colour of
// slot 4 (their 16-colour mode maps index 6 to the register they load with
// entry 4): a 16-colour logo with its own palette gives it no colour of its own.
constexpr std::uint32_t kShadowedSlot = 6;
constexpr std::uint32_t kShadowingSlot = 4;

bool Shadows(const SourceBitmap& bmp, bool slotRule) { return slotRule && bmp.sixteen; }
bool TakesColour(const SourceBitmap& bmp, bool slotRule, std::uint32_t slot) {
    return !(Shadows(bmp, slotRule) && slot == kShadowedSlot);
}

// The slot whose colour is nearest to `e` among those that hold one: where a
// 16-colour picture has more colours than slots, a colour merges with its
// nearest. Slot 0 when none holds one.
std::uint32_t NearestHeldSlot(const std::vector<Entry>& target, const SourceBitmap& bmp, const Entry& e) {
    constexpr bool kSlotRule = true;
    std::uint32_t best = 0;
    int bestDistance = -1;
    for (std::uint32_t slot = 0; slot < target.size(); ++slot) {
        if (IsFree(target[slot]) || !TakesColour(bmp, kSlotRule, slot)) continue;
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (int(target[slot][k]) - e[k]) * (int(target[slot][k]) - e[k]);
        if (bestDistance < 0 || d < bestDistance) best = slot, bestDistance = d;
    }
    return best;
}

}  // namespace

const Bytes& LogoFooterStrip() {
    // A blank strip in the first colour: the boot screen is the user's, and
    // carries no text of this program.
    static const Bytes strip(kFooterWidth * kFooterRows, 0);
    return strip;
}

namespace {

int ConvertLogo(ByteView file, Bytes& out, bool screenLogo, std::uint8_t options, bool noReserve, bool slotRule,
                std::uint64_t* recoloured, std::uint64_t* merged) {
    out.clear();
    if (recoloured) *recoloured = 0;
    if (merged) *merged = 0;
    SourceBitmap bmp;
    if (!ReadSource(file, kLogoDepthMessage, bmp)) return 0;
    const std::uint32_t w = bmp.width, h = bmp.height;
    std::uint32_t outWidth = w, outHeight = h;
    std::uint32_t rowBytes = bmp.sixteen ? ((w + 7) / 8) * 4 : (w + 7) & ~7u;
    bool centred = screenLogo && !bmp.sixteen;
    if (centred && w < kScreenWidth) outWidth = rowBytes = kScreenWidth;
    if (centred && h < kScreenHeight) outHeight = kScreenHeight;

    // System colours first, then the picture's colours by first use.
    std::vector<Entry> target(bmp.colours, Entry{0xFF, 0xFF, 0xFF, 0xFF});
    if (!noReserve) {
        SystemColours sys{bmp, target, options};
        if (!screenLogo) {
            sys.Grey();
            sys.Blue();
        }
        sys.Dark();
        if (bmp.sixteen && !(options & 0x01)) {
            sys.Grey();
            sys.White();
        }
    }

    const std::size_t pixelBytes = std::size_t(outHeight) * rowBytes;
    out.assign(8 + pixelBytes + 4 + 3 * bmp.colours, 0);
    std::memcpy(out.data(), "TVBM", 4);
    std::uint64_t changed = 0;
    PutU16(out.data() + 4, static_cast<std::uint16_t>(outWidth));
    PutU16(out.data() + 6, static_cast<std::uint16_t>(outHeight));

    // Picture rows: with centring, rows m + 1 to m + h, where m = (480 - h) / 2.
    std::uint32_t firstPictureRow = 0;
    if (centred && h < kScreenHeight) firstPictureRow = (kScreenHeight - h) / 2 + 1;
    std::uint32_t leftMargin = (centred && w < kScreenWidth) ? (kScreenWidth - w) / 2 : 0;

    std::vector<std::uint8_t> indices(w);
    // The slot search's answer for each source index. Slots are only ever
    // taken, never freed, and a colour takes a slot only when no slot holds
    // it, so an answer holds for the rest of the picture; except for a
    // colour whose bytes are those of a free slot (it matches the first free
    // slot): its answer is forgotten when a later colour takes that slot. A
    // merge with the nearest colour happens only once no slot is left to
    // take, so it holds too (kMerged marks it, to be counted each time).
    std::array<std::uint32_t, 256> slotOf;
    constexpr std::uint32_t kUnknown = 0xFFFFFFFF, kMerged = 0x10000;
    slotOf.fill(kUnknown);
    const auto key = [](const Entry& c) { return std::uint32_t{c[0]} | c[1] << 8 | c[2] << 16 | std::uint32_t{c[3]} << 24; };
    for (std::uint32_t i = 0; i < h; ++i) {  // source rows, bottom row first
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t index = bmp.Index(i, x);
            if (index >= bmp.heldEntries) {  // a colour the table does not hold: drawn like one without a slot
                indices[x] = 0;
                ++changed;
                continue;
            }
            const Entry& e = bmp.palette[index];
            std::uint32_t found = slotOf[index];
            if (found == kUnknown) {
                const std::uint32_t wanted = key(e);
                std::uint32_t slot = 0;
                found = bmp.colours;
                for (slot = 0; slot < bmp.colours && found == bmp.colours; ++slot)
                    if (key(target[slot]) == wanted) found = slot;
                if (found == bmp.colours) {
                    for (slot = 0; slot < bmp.colours && found == bmp.colours; ++slot)
                        if (IsFree(target[slot]) && TakesColour(bmp, slotRule, slot)) found = slot;
                    if (found != bmp.colours) {
                        target[found] = e;
                        for (std::uint32_t& answer : slotOf)
                            if (answer == found) answer = kUnknown;
                    }
                }
                if (found == bmp.colours && Shadows(bmp, slotRule)) found = NearestHeldSlot(target, bmp, e) | kMerged;
                slotOf[index] = found;
            }
            if (found & kMerged) {
                found &= ~kMerged;
                if (merged) ++*merged;
            }
            indices[x] = found == bmp.colours ? 0 : static_cast<std::uint8_t>(found);
            // A 256-colour picture's colour that found no slot of its own is drawn in slot 0's.
            const Entry& shown = target[indices[x]];
            if (shown[0] != e[0] || shown[1] != e[1] || shown[2] != e[2]) ++changed;
        }
        std::uint32_t r = firstPictureRow + h - 1 - i;
        std::uint8_t* row = out.data() + 8 + std::size_t(r) * rowBytes;
        if (bmp.sixteen)
            PutPlanarRow(indices.data(), w, row, rowBytes);
        else
            std::memcpy(row + leftMargin, indices.data(), w);
    }

    if (centred && !(options & 0x01) && (h < 465 || w < kScreenWidth)) {
        const Bytes& strip = LogoFooterStrip();
        if (pixelBytes >= strip.size()) std::memcpy(out.data() + 8 + pixelBytes - strip.size(), strip.data(), strip.size());
    }
    if (Shadows(bmp, slotRule)) target[kShadowedSlot] = target[kShadowingSlot];
    PutColourBlock(out, 8 + pixelBytes, target, bmp.sixteen);
    if (recoloured) *recoloured = changed;
    return bmp.sixteen ? 1 : 16;
}

}  // namespace

int ConvertToLogoBitmap(ByteView file, Bytes& out, bool screenLogo, std::uint8_t options, bool noReserve,
                        std::uint64_t* recoloured, std::uint64_t* merged) {
    return ConvertLogo(file, out, screenLogo, options, noReserve, true, recoloured, merged);
}

int ConvertToPlainLogoBitmap(ByteView file, Bytes& out, bool screenLogo, std::uint8_t options, bool noReserve) {
    return ConvertLogo(file, out, screenLogo, options, noReserve, false, nullptr, nullptr);
}

int ConvertToOsbBitmap(ByteView file, Bytes& out, const OsbNumberPair& numbers) {
    out.clear();
    SourceBitmap bmp;
    if (!ReadSource(file, kOsbDepthMessage, bmp)) return 0;
    const std::uint32_t w = bmp.width, h = bmp.height;
    std::uint32_t rowBytes = bmp.sixteen ? ((w + 7) / 8) * 4 : w;
    const std::size_t pixelBytes = std::size_t(h) * rowBytes;
    out.assign(8 + pixelBytes + 4 + 3 * bmp.colours, 0);
    if (numbers.given) {
        PutU16(out.data(), static_cast<std::uint16_t>(numbers.first));
        PutU16(out.data() + 2, static_cast<std::uint16_t>(numbers.second));
    } else {
        std::memcpy(out.data(), "TVBM", 4);
    }
    PutU16(out.data() + 4, static_cast<std::uint16_t>(w));
    PutU16(out.data() + 6, static_cast<std::uint16_t>(h));

    std::vector<std::uint8_t> indices(w);
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t x = 0; x < w; ++x) indices[x] = bmp.Index(i, x);
        std::uint8_t* row = out.data() + 8 + std::size_t(h - 1 - i) * rowBytes;
        if (bmp.sixteen)
            PutPlanarRow(indices.data(), w, row, rowBytes);
        else
            std::memcpy(row, indices.data(), w);
    }
    PutColourBlock(out, 8 + pixelBytes, bmp.palette, bmp.sixteen);
    return bmp.sixteen ? 1 : 16;
}

int ConvertToStandardLogoBitmap(ByteView file, Bytes& out, std::uint64_t* changedPixels) {
    out.clear();
    if (changedPixels) *changedPixels = 0;
    SourceBitmap bmp;
    if (!ReadSource(file, kLogoDepthMessage, bmp)) return 0;
    const std::uint32_t w = bmp.width, h = bmp.height;
    const std::uint32_t rowBytes = ((w + 7) / 8) * 4;
    const std::size_t pixelBytes = std::size_t(h) * rowBytes;
    out.assign(8 + pixelBytes + 4 + 3 * 16, 0);
    std::memcpy(out.data(), "TVBM", 4);
    PutU16(out.data() + 4, static_cast<std::uint16_t>(w));
    PutU16(out.data() + 6, static_cast<std::uint16_t>(h));

    // Each colour of the table once: its nearest standard colour, and whether
    // that is the colour itself.
    std::vector<std::uint8_t> nearest(bmp.colours, 0);
    std::vector<bool> exact(bmp.colours, false);
    for (std::uint32_t i = 0; i < bmp.colours; ++i) {
        const Entry& e = bmp.palette[i];
        const int n = NearestStandardColour(e[2], e[1], e[0]);
        const Rgb& c = StandardColours()[static_cast<std::size_t>(n)];
        nearest[i] = static_cast<std::uint8_t>(n);
        exact[i] = i < bmp.heldEntries && c.R == e[2] && c.G == e[1] && c.B == e[0];
    }
    std::uint64_t changed = 0;
    std::vector<std::uint8_t> indices(w);
    for (std::uint32_t i = 0; i < h; ++i) {  // source rows, bottom row first
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t index = bmp.Index(i, x);
            // A colour the table does not hold is drawn black, as the other conversion does.
            indices[x] = index < bmp.heldEntries ? nearest[index] : 0;
            if (index >= bmp.heldEntries || !exact[index]) ++changed;
        }
        PutPlanarRow(indices.data(), w, out.data() + 8 + std::size_t(h - 1 - i) * rowBytes, rowBytes);
    }
    std::vector<Entry> standard(16);
    for (std::size_t i = 0; i < 16; ++i) {
        const Rgb& c = StandardColours()[i];
        standard[i] = Entry{c.B, c.G, c.R, 0};
    }
    PutColourBlock(out, 8 + pixelBytes, standard, true);
    if (changedPixels) *changedPixels = changed;
    return 1;
}

std::uint32_t BitmapDepth(ByteView file) { return file.u16or(28, 0); }

bool LogoBitmapToBmp(ByteView logo, Bytes& bmp) {
    bmp.clear();
    std::uint32_t w = logo.u16or(4, 0), h = logo.u16or(6, 0);

    // The depth shows in where "RGB " stands: after rows of w rounded up to 8
    // index bytes (256 colours) or after rows of four bit planes (16 colours).
    auto markerAt = [&](std::uint64_t at) {
        if (!logo.has(at, 4)) return false;
        const std::uint8_t* p = logo.data() + at;
        return (p[0] | 0x20) == 'r' && (p[1] | 0x20) == 'g' && (p[2] | 0x20) == 'b' && p[3] == ' ';
    };
    bool sixteen = false;
    std::uint32_t rowBytes = (w + 7) & ~7u;
    bool fits = w != 0 && h != 0;
    if (fits && !markerAt(8 + std::uint64_t(h) * rowBytes)) {
        sixteen = true;
        rowBytes = ((w + 7) / 8) * 4;
        fits = markerAt(8 + std::uint64_t(h) * rowBytes);
    }
    std::uint32_t colours = sixteen ? 16 : 256;
    std::uint64_t pixelBytes = std::uint64_t(h) * rowBytes;
    if (fits) fits = logo.has(12 + pixelBytes, 3 * colours);
    if (!fits) return false;

    // BMP rows are padded to four bytes only: 256-colour rows drop the bytes
    // that rounded them up to eight.
    std::uint32_t stride = sixteen ? rowBytes : (w + 3) & ~3u;
    std::uint64_t imageSize = std::uint64_t(h) * stride;
    std::uint32_t tableOffset = 54 + 4 * colours;
    bmp.assign(tableOffset + imageSize, 0);
    std::uint8_t* p = bmp.data();
    p[0] = 'B', p[1] = 'M';
    PutU32(p + 2, static_cast<std::uint32_t>(bmp.size()));
    PutU32(p + 10, tableOffset);
    PutU32(p + 14, 40);
    PutU32(p + 18, w);
    PutU32(p + 22, h);
    PutU16(p + 26, 1);
    PutU16(p + 28, sixteen ? 4 : 8);
    PutU32(p + 34, static_cast<std::uint32_t>(imageSize));
    PutU32(p + 38, 3780);
    PutU32(p + 42, 3780);

    const std::uint8_t* block = logo.data() + 12 + pixelBytes;
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* c = block + 3 * i;
        std::uint8_t blue = sixteen ? c[0] : c[2], green = c[1], red = sixteen ? c[2] : c[0];
        std::uint8_t* e = p + 54 + 4 * i;
        e[0] = static_cast<std::uint8_t>(blue << 2);
        e[1] = static_cast<std::uint8_t>(green << 2);
        e[2] = static_cast<std::uint8_t>(red << 2);
        e[3] = 0;
    }

    std::uint32_t plane = rowBytes / 4;
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint8_t* src = logo.data() + 8 + std::size_t(h - 1 - i) * rowBytes;
        std::uint8_t* dst = p + tableOffset + std::size_t(i) * stride;
        if (!sixteen) {
            std::memcpy(dst, src, stride);
            continue;
        }
        for (std::uint32_t x = 0; x < plane * 8; ++x) {
            std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
            std::uint8_t v = 0;
            for (std::uint32_t bit = 0; bit < 4; ++bit)
                if (src[bit * plane + x / 8] & mask) v |= static_cast<std::uint8_t>(1u << bit);
            dst[x / 2] |= (x & 1) ? v : static_cast<std::uint8_t>(v << 4);
        }
    }

    return true;
}

}  // namespace modfuse
