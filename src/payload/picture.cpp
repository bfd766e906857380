/*
 * Decodes picture files into 24-bit pixels, fits them to a given size, reduces them to a palette,
 * and turns logo bitmaps and palette pixels back into 24-bit pictures. ReadPicture checks the raw
 * header fields before it calls the decoder, so bad input ends in a Result with a Reason instead
 * of pixels. The later stages pass plain values along: FitPicture gives a picture of the wanted
 * size, MedianCutPalette or a ready palette supplies the colours, MapToPalette picks an index for
 * each pixel, and IndexedBmp16 writes the bitmap. PaintPixels and ChangedPixels let a caller
 * measure what the reduction altered. No state is shared between calls, so the order is set by the
 * data alone.
 */
#include "payload/picture.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "payload/logo_signature.h"
#include "payload/picture_codec.h"
#include "payload/standard_bmp.h"

namespace modfuse {
namespace {

// Lowers ASCII letters by hand, so the answer does not depend on the locale: "LOGO.TGA" passes,
// and a name shorter than four characters does not.
bool EndsWithTga(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".tga";
}

// Bits per pixel as the file stores them, where its header says so plainly.
int StoredBits(ByteView file, const std::string& format, int channels) {
    // Indexed by the colour type byte: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with
    // alpha. Types 1 and 5 do not exist and give 0. A depth of 8 with type 2 gives 8 * 3 = 24
    // bits; a palette file counts its index bits, not the colours behind them.
    if (format == "PNG") {
        static const int kChannelsOfType[7] = {1, 0, 3, 1, 2, 0, 4};
        const std::uint8_t depth = file.u8or(24, 0), type = file.u8or(25, 0);
        return type < 7 ? depth * kChannelsOfType[type] : 0;
    }
    if (format == "BMP") return file.u16or(28, 0);
    if (format == "JPEG") return 8 * channels;
    if (format == "GIF") return 8;
    if (format == "TGA") return file.u8or(16, 0);
    return 0;
}

// A PNG header's size field (big-endian), without its top bit.
int BigEndian31(ByteView file, std::uint64_t at) {
    // Dropping the top bit keeps the result from turning negative as an int, so a huge claimed
    // side still compares as larger than the limit.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | file.u8or(at + static_cast<std::uint64_t>(i), 0);
    return static_cast<int>(v & 0x7FFFFFFF);
}

// Red lands in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and the top byte stays 0. Sorted
// packed values therefore run by red, then green, then blue, and equal colours become neighbours,
// which CountColours and MedianCutPalette rely on.
std::uint32_t Pack(const Rgb& c) { return (std::uint32_t{c.R} << 16) | (std::uint32_t{c.G} << 8) | c.B; }
Rgb Unpack(std::uint32_t v) {
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Squared distance in RGB, at most 3 * 255 * 255 = 195075, so an int is ample. The strict
// comparison lets the lowest index win a tie. An empty palette would give index 0, which is why
// MapToPalette turns one away first.
int Nearest(const std::vector<Rgb>& palette, int r, int g, int b) {
    int best = 0, bestDistance = INT_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = r - palette[i].R, dg = g - palette[i].G, db = b - palette[i].B;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) best = static_cast<int>(i), bestDistance = d;
    }
    return best;
}

int BigEndian16(ByteView file, std::uint64_t at) { return (file.u8or(at, 0) << 8) | file.u8or(at + 1, 0); }

// Whether every Huffman table that a JPEG file defines has at most 256 codes.
// The decoder builds its tables in arrays of that size without checking, so
// a file that claims more is refused before it is decoded. Entropy-coded data
// between the segments (after each start of scan) is passed over.
bool JpegTablesFit(ByteView file) {
    // The decoder takes any bytes that begin with a start-of-image marker
    // after fill bytes (0xFF) as a JPEG file, whatever the name says.
    std::uint64_t at = 0;
    // True here means "nothing to object to": files of other formats pass through unchanged, since
    // ReadPicture calls this for each format it recognises.
    if (file.u8or(0, 0) != 0xFF) return true;
    while (file.u8or(at, 0) == 0xFF) ++at;
    if (file.u8or(at, 0) != 0xD8) return true;
    ++at;
    // Each turn either steps one byte to find a marker or jumps over a whole segment, so the
    // position grows every time and the loop ends.
    while (file.has(at, 2)) {
        if (file.u8or(at, 0) != 0xFF) {
            // Inside entropy-coded data: on to the next marker that is not a
            // stuffed zero or a restart.
            ++at;
            continue;
        }
        const std::uint8_t marker = file.u8or(at + 1, 0);
        // A marker may be preceded by several 0xFF fill bytes; stepping one byte leaves the last
        // of them paired with the marker code.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These codes carry no length field. Reading one would take unrelated bytes as a length
        // and lose the position of the segments that follow.
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) return true;
        // The length counts its own two bytes but not the marker's two, so the next segment starts
        // at at + 2 + length, and a value below 2 cannot be right.
        const int length = BigEndian16(file, at + 2);
        if (length < 2) return true;  // the decoder refuses it itself
        if (marker == 0xC4) {
            // One segment may define several tables in a row. Each has one byte for class and
            // number, 16 counts and then one byte per code. With the marker at 20 and a length of
            // 31, the tables fill 24 up to 53: a table of 12 codes takes 17 + 12 = 29 bytes and
            // ends exactly there.
            std::uint64_t q = at + 4;
            const std::uint64_t end = at + 2 + static_cast<std::uint64_t>(length);
            // The decoder reads bytes past the end of the file as zeros.
            while (q < end && file.has(q, 1)) {
                int codes = 0;
                // Sixteen counts of up to 255 can add up to 4080, so no single count shows that a
                // table is too large; the sum has to be tested.
                for (int i = 1; i <= 16; ++i) codes += file.u8or(q + static_cast<std::uint64_t>(i), 0);
                if (codes > 256) return false;
                q += 17 + static_cast<std::uint64_t>(codes);
            }
        }
        at += 2 + static_cast<std::uint64_t>(length);
    }
    return true;
}

// Whether an uncompressed BMP or TGA file holds all the pixel rows its
// header claims: the decoder reads the missing ones as black.
bool HoldsItsRows(ByteView file, const std::string& format, int w, int h) {
    // Sizes are worked out in 64 bits, as width times height times depth can pass 32 bits.
    // ReadPicture has already made sure that both sides are positive and within the limit.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (format == "BMP") {
        const std::uint32_t compression = file.u32or(30, 0), bits = file.u16or(28, 0);
        if (compression != 0 && compression != 3) return true;  // run-length data has no fixed size
        // BMP rows are padded to a multiple of 4 bytes. Ten pixels of 24 bits are 240 bits; (240 +
        // 31) / 32 = 8 words, so 32 bytes for 30 bytes of colour.
        const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bits + 31) / 32) * 4;
        return file.has(file.u32or(10, 0), stride * static_cast<std::uint64_t>(h));
    }
    if (format == "TGA") {
        const std::uint8_t type = file.u8or(2, 0);
        // Types 1, 2 and 3 are the uncompressed ones (palette, true colour, grey). Run-length
        // types have no size that could be told from the header.
        if (type != 1 && type != 2 && type != 3) return true;
        // Entries of the colour map take whole bytes, so 15-bit entries count as 2 bytes. The map
        // lies between the identification text and the pixels, and is skipped only when the header
        // says there is one.
        const std::uint64_t mapBytes = static_cast<std::uint64_t>(file.u16or(5, 0)) * ((file.u8or(7, 0) + 7u) / 8u);
        const std::uint64_t start = 18 + static_cast<std::uint64_t>(file.u8or(0, 0)) + (file.u8or(1, 0) ? mapBytes : 0);
        return file.has(start, pixels * ((file.u8or(16, 0) + 7u) / 8u));
    }
    return true;
}

}  // namespace

// Signatures in the content come before the name, so a PNG file called "logo.tga" is still read as
// PNG. TGA has no signature at its start, so there the name alone decides. An empty result means
// an unknown format.
std::string PictureFormatOf(ByteView file, const std::string& nameHint) {
    if (file.matches(0, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
    if (file.matches(0, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (file.matches(0, "GIF87a", 6) || file.matches(0, "GIF89a", 6)) return "GIF";
    if (file.matches(0, "BM", 2)) return "BMP";
    if (EndsWithTga(nameHint)) return "TGA";
    return {};
}

// The checks run from cheap to costly: format, file length, Huffman tables, header, claimed size,
// pixel rows, and last the decoding itself. Format, claimed size and Bits are filled in as soon as
// they are known, so a caller can still report them for a picture that was refused.
PictureRead ReadPicture(ByteView file, const std::string& nameHint) {
    PictureRead r;
    r.Format = PictureFormatOf(file, nameHint);
    if (r.Format.empty()) return r;
    // The codec takes the length as an int, so a longer file has to be turned away before the cast
    // below.
    if (file.size() > static_cast<std::uint64_t>(INT_MAX)) {
        r.Result = PictureRead::kTooLarge;
        return r;
    }
    const int size = static_cast<int>(file.size());
    // Has to stay ahead of the first codec call, PictureInfo included.
    if (!JpegTablesFit(file)) {
        r.Result = PictureRead::kBroken;
        r.Reason = "a Huffman table of more than 256 codes";
        return r;
    }
    int w = 0, h = 0, channels = 0;
    if (!PictureInfo(file.data(), size, w, h, channels)) {
        // The header may still state a size the library refused to take.
        if (r.Format == "PNG" && file.matches(12, "IHDR", 4)) w = BigEndian31(file, 16), h = BigEndian31(file, 20);
        if (r.Format == "BMP") w = std::abs(static_cast<int>(file.u32or(18, 0))), h = std::abs(static_cast<int>(file.u32or(22, 0)));
        if (r.Format == "GIF") w = file.u16or(6, 0), h = file.u16or(8, 0);
        r.ClaimedWidth = w, r.ClaimedHeight = h;
        // The sizes dug out of the header separate "too large" from "broken"; where none could be
        // found they stay at 0 and the file counts as broken, with the codec's own reason.
        r.Result = (w > kMaxPictureSide || h > kMaxPictureSide) ? PictureRead::kTooLarge : PictureRead::kBroken;
        r.Reason = DecodeFailure();
        return r;
    }
    h = std::abs(h);  // a top-down BMP states its height negative
    r.ClaimedWidth = w, r.ClaimedHeight = h;
    r.Bits = StoredBits(file, r.Format, channels);
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        r.Result = w > kMaxPictureSide || h > kMaxPictureSide ? PictureRead::kTooLarge : PictureRead::kBroken;
        return r;
    }
    // Needs the size tests above, since the row arithmetic converts both sides to unsigned
    // numbers.
    if (!HoldsItsRows(file, r.Format, w, h)) {
        r.Result = PictureRead::kBroken;
        r.Reason = "cut short: its pixel rows are not all there";
        return r;
    }
    int dw = 0, dh = 0;
    std::uint8_t* rgba = DecodeRgba(file.data(), size, dw, dh);
    if (!rgba) {
        r.Result = PictureRead::kBroken;
        r.Reason = DecodeFailure();
        return r;
    }
    // The decoder reports its own size, and that one sizes the buffer, so it is held to the same
    // limits. From here on the decoded block is owned by this function and must go through
    // FreeDecoded on each way out.
    if (dw <= 0 || dh <= 0 || dw > kMaxPictureSide || dh > kMaxPictureSide) {
        FreeDecoded(rgba);
        r.Result = PictureRead::kBroken;
        return r;
    }
    r.Picture.Width = dw, r.Picture.Height = dh;
    r.Picture.Pixels.resize(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh));
    for (std::size_t i = 0; i < r.Picture.Pixels.size(); ++i) {
        // Four bytes per pixel: red, green, blue, alpha. Adding 127 before the division rounds to
        // nearest: a value of 200 at alpha 128 gives (25600 + 127) / 255 = 100, alpha 255 leaves
        // the value as it is, and alpha 0 gives black.
        const std::uint8_t* p = rgba + 4 * i;
        // Transparent parts are drawn on black, as the screen behind them is.
        auto over = [&](std::uint8_t c) { return static_cast<std::uint8_t>((c * p[3] + 127) / 255); };
        r.Picture.Pixels[i] = Rgb{over(p[0]), over(p[1]), over(p[2])};
    }
    FreeDecoded(rgba);
    r.Result = PictureRead::kRead;
    return r;
}

// Sorts a packed copy and counts the distinct values, which costs 4 bytes per pixel for the time
// of the call and leaves the picture untouched.
std::uint64_t CountColours(const RgbPicture& picture) {
    std::vector<std::uint32_t> all;
    all.reserve(picture.Pixels.size());
    for (const Rgb& c : picture.Pixels) all.push_back(Pack(c));
    std::sort(all.begin(), all.end());
    return static_cast<std::uint64_t>(std::unique(all.begin(), all.end()) - all.begin());
}

// Shrinks when needed but does not enlarge; a smaller picture is centred on a background of
// default colour. An 800x400 picture for 640x480 gets the scale min(0.8, 1.2) = 0.8, becomes
// 640x320 and starts at row 80. Sides that are not positive, or a failed resize, give a picture
// without pixels.
RgbPicture FitPicture(const RgbPicture& picture, int maxWidth, int maxHeight) {
    RgbPicture out;
    if (picture.Width <= 0 || picture.Height <= 0 || maxWidth <= 0 || maxHeight <= 0) return out;
    int w = picture.Width, h = picture.Height;
    std::vector<Rgb> scaled;
    const std::vector<Rgb>* source = &picture.Pixels;
    if (w > maxWidth || h > maxHeight) {
        // The larger of the two reductions decides, so that both sides fit.
        const double s = std::min(double(maxWidth) / w, double(maxHeight) / h);
        // The lower bound matters for very long pictures: 10000x2 for 640x480 has the scale 0.064,
        // and its height would round to 0. The upper bound catches rounding past the target.
        const int nw = std::clamp(static_cast<int>(w * s + 0.5), 1, maxWidth);
        const int nh = std::clamp(static_cast<int>(h * s + 0.5), 1, maxHeight);
        scaled.resize(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh));
        // The resizer here and WritePngRgb in EncodePng see the pixels as a plain run of byte
        // triplets, which holds only while Rgb has no padding.
        static_assert(sizeof(Rgb) == 3);
        if (!ResizeRgb(reinterpret_cast<const std::uint8_t*>(picture.Pixels.data()), w, h,
                       reinterpret_cast<std::uint8_t*>(scaled.data()), nw, nh))
            return out;
        w = nw, h = nh;
        source = &scaled;
    }
    out.Width = maxWidth, out.Height = maxHeight;
    out.Pixels.assign(static_cast<std::size_t>(maxWidth) * static_cast<std::size_t>(maxHeight), Rgb{});
    // With an odd remainder the division rounds down, so the spare column or row falls on the
    // right or at the bottom.
    const int left = (maxWidth - w) / 2, top = (maxHeight - h) / 2;
    for (int y = 0; y < h; ++y)
        std::memcpy(&out.At(left, top + y), source->data() + static_cast<std::size_t>(y) * w, sizeof(Rgb) * w);
    return out;
}

// Indices are stored in bytes, so a palette must not have more than 256 entries. Without dithering
// a pixel depends on its own colour alone; with it, also on the pixels before it in scan order.
Pixels16 MapToPalette(const RgbPicture& picture, const std::vector<Rgb>& palette, bool dither) {
    Pixels16 out = MakePixels16(picture.Width, picture.Height);
    if (palette.empty() || out.Indices.empty()) return out;
    if (!dither) {
        // Each colour of the picture is looked up once.
        std::vector<std::pair<std::uint32_t, std::uint8_t>> memo;
        // No packed colour has a top byte other than 0, so this start value matches none and the
        // first pixel is looked up. After that, runs of one colour cost a single search.
        std::uint32_t lastColour = 0xFFFFFFFF;
        std::uint8_t lastIndex = 0;
        for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
            const Rgb& c = picture.Pixels[i];
            const std::uint32_t key = Pack(c);
            if (key != lastColour) {
                lastColour = key;
                lastIndex = static_cast<std::uint8_t>(Nearest(palette, c.R, c.G, c.B));
            }
            out.Indices[i] = lastIndex;
        }
        return out;
    }
    // Floyd-Steinberg: the error of each pixel goes 7/16 right, 3/16 below
    // left, 5/16 below and 1/16 below right; errors are kept in 16ths.
    const int w = picture.Width;
    // Two rows of errors are enough, as none goes further than one row down. Pixel x lives in slot
    // x + 1, so the share for below left of x = 0 and the shares to the right of the last pixel
    // land in spare end slots that are not read.
    std::vector<std::array<int, 3>> here(static_cast<std::size_t>(w) + 2), below(static_cast<std::size_t>(w) + 2);
    for (int y = 0; y < picture.Height; ++y) {
        std::fill(below.begin(), below.end(), std::array<int, 3>{0, 0, 0});
        for (int x = 0; x < w; ++x) {
            const Rgb& c = picture.At(x, y);
            const std::array<int, 3>& e = here[static_cast<std::size_t>(x) + 1];
            // With a black and white palette and two grey pixels of 100, the first becomes black
            // with an error of 100. Its neighbour receives 700 sixteenths, 700 / 16 = 43, is seen
            // as 143 and becomes white.
            const int r = std::clamp(c.R + e[0] / 16, 0, 255), g = std::clamp(c.G + e[1] / 16, 0, 255),
                      b = std::clamp(c.B + e[2] / 16, 0, 255);
            const int n = Nearest(palette, r, g, b);
            out.At(x, y) = static_cast<std::uint8_t>(n);
            // Measured from the clamped value, not from the raw sum, so an error that no palette
            // colour can absorb does not pile up across the row.
            const int err[3] = {r - palette[static_cast<std::size_t>(n)].R, g - palette[static_cast<std::size_t>(n)].G,
                                b - palette[static_cast<std::size_t>(n)].B};
            for (int k = 0; k < 3; ++k) {
                here[static_cast<std::size_t>(x) + 2][static_cast<std::size_t>(k)] += err[k] * 7;
                below[static_cast<std::size_t>(x)][static_cast<std::size_t>(k)] += err[k] * 3;
                below[static_cast<std::size_t>(x) + 1][static_cast<std::size_t>(k)] += err[k] * 5;
                below[static_cast<std::size_t>(x) + 2][static_cast<std::size_t>(k)] += err[k];
            }
        }
        // The row below becomes the current one; the old row is cleared at the top of the next
        // turn before anything is added to it.
        std::swap(here, below);
    }
    return out;
}

// Works on distinct colours with their pixel counts, split into boxes until there are enough of
// them. Gives at most `count` colours: the exact ones, in packed order, when the picture has no
// more than that, and otherwise weighted means that need not occur in the picture. A count of 0 or
// less, or a picture without pixels, gives an empty palette.
std::vector<Rgb> MedianCutPalette(const RgbPicture& picture, int count) {
    struct Entry {
        std::uint32_t Colour;
        std::uint64_t Pixels;
    };
    std::vector<std::uint32_t> all;
    all.reserve(picture.Pixels.size());
    for (const Rgb& c : picture.Pixels) all.push_back(Pack(c));
    std::sort(all.begin(), all.end());
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j] == all[i]) ++j;
        entries.push_back({all[i], j - i});
        i = j;
    }
    std::vector<Rgb> palette;
    if (count <= 0 || entries.empty()) return palette;
    if (entries.size() <= static_cast<std::size_t>(count)) {
        for (const Entry& e : entries) palette.push_back(Unpack(e.Colour));
        return palette;
    }
    // Channel 0 is red (shift 16), 1 green (shift 8) and 2 blue (shift 0), matching Pack.
    auto channel = [](std::uint32_t colour, int k) { return static_cast<int>((colour >> (16 - 8 * k)) & 0xFF); };
    // A half-open range of `entries`. The boxes lie side by side without overlap and together
    // cover the whole list, so each colour belongs to exactly one box.
    struct Box {
        std::size_t Begin, End;
        int Axis = 0, Range = 0;
        std::uint64_t Pixels = 0;
    };
    auto measure = [&](Box& box) {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        box.Pixels = 0;
        for (std::size_t i = box.Begin; i < box.End; ++i) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], channel(entries[i].Colour, k));
                hi[k] = std::max(hi[k], channel(entries[i].Colour, k));
            }
            box.Pixels += entries[i].Pixels;
        }
        // Starting below 0 makes the first channel count even when its range is 0, so Axis is set
        // afresh. On equal ranges red goes before green and green before blue.
        box.Range = -1;
        for (int k = 0; k < 3; ++k)
            if (hi[k] - lo[k] > box.Range) box.Range = hi[k] - lo[k], box.Axis = k;
    };
    std::vector<Box> boxes{Box{0, entries.size()}};
    measure(boxes[0]);
    while (boxes.size() < static_cast<std::size_t>(count)) {
        // The box to split: the widest range, of equal ones the most pixels.
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A box with a single colour cannot be divided. When no other kind is left, pick keeps
            // its starting value and the loop stops.
            if (boxes[i].End - boxes[i].Begin < 2) continue;
            if (pick == boxes.size() || boxes[i].Range > boxes[pick].Range ||
                (boxes[i].Range == boxes[pick].Range && boxes[i].Pixels > boxes[pick].Pixels))
                pick = i;
        }
        if (pick == boxes.size()) break;
        // A copy, because the slot is overwritten and push_back may move the vector's storage
        // while the old bounds are still in use.
        Box box = boxes[pick];
        const int axis = box.Axis;
        // Sorts inside this box alone, so the ranges of the other boxes stay valid. Falling back
        // on the packed colour gives a fixed order for equal channel values, and with it the same
        // palette on each run.
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(box.Begin),
                  entries.begin() + static_cast<std::ptrdiff_t>(box.End), [&](const Entry& a, const Entry& b) {
                      const int ca = channel(a.Colour, axis), cb = channel(b.Colour, axis);
                      return ca != cb ? ca < cb : a.Colour < b.Colour;
                  });
        // The median of the box's pixels; both halves keep at least one colour.
        std::uint64_t seen = 0;
        std::size_t cut = box.Begin + 1;
        // Stopping before the last entry keeps the second half from being empty. Pixel counts of
        // 10, 1, 1 cut after the first colour, since 20 >= 12; counts of 1, 1, 10 never reach half
        // and cut before the last.
        for (std::size_t i = box.Begin; i < box.End - 1; ++i) {
            seen += entries[i].Pixels;
            cut = i + 1;
            if (seen * 2 >= box.Pixels) break;
        }
        Box a{box.Begin, cut}, b{cut, box.End};
        measure(a);
        measure(b);
        boxes[pick] = a;
        boxes.push_back(b);
    }
    for (const Box& box : boxes) {
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::size_t i = box.Begin; i < box.End; ++i)
            for (int k = 0; k < 3; ++k) sum[k] += static_cast<std::uint64_t>(channel(entries[i].Colour, k)) * entries[i].Pixels;
        // Adding half the divisor rounds to nearest: three pixels of 10 and one of 20 give (50 +
        // 2) / 4 = 13. The divisor is not 0, as a box holds at least one colour and each colour at
        // least one pixel.
        auto mean = [&](int k) { return static_cast<std::uint8_t>((sum[k] + box.Pixels / 2) / box.Pixels); };
        palette.push_back(Rgb{mean(0), mean(1), mean(2)});
    }
    return palette;
}

Bytes IndexedBmp16(const Pixels16& pixels, const std::vector<Rgb>& palette) {
    if (palette.empty() || palette.size() > 16) return {};
    std::array<Rgb, 16> colours;
    // Unused places repeat the first colour, so the 16-entry table is fully defined for a shorter
    // palette. An empty palette has no such colour and is refused above, as is one of more than
    // 16.
    for (std::size_t i = 0; i < 16; ++i) colours[i] = palette[i < palette.size() ? i : 0];
    return Bmp16WithColours(pixels, colours);
}

// The way back from indices to colours. An index beyond the palette is drawn in the default colour
// instead of reading past its end.
RgbPicture PaintPixels(const Pixels16& pixels, const std::vector<Rgb>& palette) {
    RgbPicture out;
    out.Width = pixels.Width, out.Height = pixels.Height;
    out.Pixels.resize(pixels.Indices.size());
    for (std::size_t i = 0; i < pixels.Indices.size(); ++i)
        out.Pixels[i] = pixels.Indices[i] < palette.size() ? palette[pixels.Indices[i]] : Rgb{};
    return out;
}

// Pictures of different size cannot be compared pixel by pixel, so they count as changed
// throughout, by the larger pixel count.
std::uint64_t ChangedPixels(const RgbPicture& a, const RgbPicture& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.size() != b.Pixels.size())
        return std::max(a.Pixels.size(), b.Pixels.size());
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i)
        if (!(a.Pixels[i] == b.Pixels[i])) ++changed;
    return changed;
}

// Gives an empty picture when the layout cannot be read. Missing pixel or colour bytes count as 0.
RgbPicture RenderLogoBitmap(ByteView logo) {
    RgbPicture out;
    std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(logo);
    if (!layout) return out;
    const ByteView block = logo.sub(layout->ColoursAt(), 3ull * layout->Colours());
    std::vector<Rgb> colours(layout->Colours());
    // The colour registers hold 6 bits; the screen widens them to 8.
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4)); };
    // The 16-colour form stores its triplets in the reverse order of the other form, hence the
    // swap. Widening copies the top two of the 6 bits into the low end, so 63 becomes 255 and not
    // 252, and 32 becomes 130.
    for (std::uint32_t i = 0; i < layout->Colours(); ++i) {
        const std::uint8_t a = block.u8or(3 * i, 0), b = block.u8or(3 * i + 1, 0), c = block.u8or(3 * i + 2, 0);
        colours[i] = layout->Sixteen ? Rgb{widen(c), widen(b), widen(a)} : Rgb{widen(a), widen(b), widen(c)};
    }
    out.Width = layout->Width, out.Height = layout->Height;
    out.Pixels.resize(static_cast<std::size_t>(out.Width) * out.Height);
    // A row of the 16-colour form holds four bit planes one after another, each a quarter of the
    // row.
    const std::uint32_t plane = layout->RowBytes / 4;
    for (int y = 0; y < out.Height; ++y) {
        const std::uint64_t row = 8 + static_cast<std::uint64_t>(y) * layout->RowBytes;
        for (int x = 0; x < out.Width; ++x) {
            std::uint32_t index = 0;
            if (layout->Sixteen) {
                // The leftmost pixel is the top bit. Pixel 10 sits in byte 1 of each plane under
                // mask 0x20, and plane p supplies bit p of the index: set in planes 0 and 2, it
                // gives colour 5.
                const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
                for (std::uint32_t p = 0; p < 4; ++p)
                    if (logo.u8or(row + p * plane + static_cast<std::uint64_t>(x / 8), 0) & mask) index |= 1u << p;
            } else {
                index = logo.u8or(row + static_cast<std::uint64_t>(x), 0);
            }
            out.At(x, y) = colours[index];
        }
    }
    return out;
}

// Empty bytes mean failure: whatever the writer had put out before it failed is dropped, so a
// caller does not get half a file.
Bytes EncodePng(const RgbPicture& picture) {
    Bytes out;
    if (picture.Width <= 0 || picture.Height <= 0) return out;
    if (!WritePngRgb(reinterpret_cast<const std::uint8_t*>(picture.Pixels.data()), picture.Width, picture.Height, out))
        out.clear();
    return out;
}

}  // namespace modfuse
