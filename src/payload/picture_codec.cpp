// The one place where the header-only picture library is compiled: its
// decoder, its writer and its resampler, with every allocation they make
// bounded, and no file access of their own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "payload/picture_codec.h"

namespace {

// No single block the decoder asks for may exceed this: the largest picture
// (4096 x 4096) of 16-bit RGBA pixels, and some room. A zlib stream that
// claims to expand to more fails instead of taking the memory.
constexpr std::size_t kMaxBlock = std::size_t{4096} * 4096 * 8 + (std::size_t{1} << 20);

// Blocks come zeroed: a JPEG scan that names a Huffman table its file never
// defined then reads an empty table (no code matches), not stale memory.
void* BoundedMalloc(std::size_t size) { return size > kMaxBlock ? nullptr : std::calloc(1, size ? size : 1); }
void* BoundedRealloc(void* p, std::size_t size) { return size > kMaxBlock ? nullptr : std::realloc(p, size); }

}  // namespace

#define STBI_MALLOC(sz) BoundedMalloc(sz)
#define STBI_REALLOC(p, newsz) BoundedRealloc(p, newsz)
#define STBI_FREE(p) std::free(p)
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 4096
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION

#define STBIW_MALLOC(sz) BoundedMalloc(sz)
#define STBIW_REALLOC(p, newsz) BoundedRealloc(p, newsz)
#define STBIW_FREE(p) std::free(p)
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION

#define STBIR_MALLOC(size, c) ((void)(c), BoundedMalloc(size))
#define STBIR_FREE(ptr, c) ((void)(c), std::free(ptr))
#define STB_IMAGE_RESIZE_IMPLEMENTATION

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace modfuse {

bool PictureInfo(const std::uint8_t* data, int size, int& width, int& height, int& channels) {
    return stbi_info_from_memory(data, size, &width, &height, &channels) != 0;
}

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A PNG whose first image-data chunk is empty makes the decoder copy zero
// bytes into a buffer it has not made yet. Empty image-data chunks hold
// nothing, so the copy that is decoded leaves them out; false when the file
// has none (or is no PNG), and it is decoded as it is. The walk stops at the
// first chunk that runs past the file's end.
bool WithoutEmptyImageData(const std::uint8_t* data, int size, Bytes& out) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::size_t n = static_cast<std::size_t>(size);
    if (n < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
    bool dropped = false;
    std::size_t at = 8, kept = 0;
    while (n - at >= 12) {
        const std::uint64_t length = BigEndian32(data + at);
        if (length > n - at - 12) break;
        if (length == 0 && std::memcmp(data + at + 4, "IDAT", 4) == 0) {
            if (!dropped) out.assign(data, data + at);
            else out.insert(out.end(), data + kept, data + at);
            dropped = true;
            kept = at + 12;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    if (dropped) out.insert(out.end(), data + kept, data + n);
    return dropped;
}

}  // namespace

std::uint8_t* DecodeRgba(const std::uint8_t* data, int size, int& width, int& height) {
    int channels = 0;
    Bytes cleaned;
    if (WithoutEmptyImageData(data, size, cleaned))
        return stbi_load_from_memory(cleaned.data(), static_cast<int>(cleaned.size()), &width, &height, &channels, 4);
    return stbi_load_from_memory(data, size, &width, &height, &channels, 4);
}

void FreeDecoded(std::uint8_t* pixels) { stbi_image_free(pixels); }

const char* DecodeFailure() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "cannot be decoded";
}

bool ResizeRgb(const std::uint8_t* in, int inWidth, int inHeight, std::uint8_t* out, int outWidth, int outHeight) {
    return stbir_resize_uint8(in, inWidth, inHeight, 0, out, outWidth, outHeight, 0, 3) != 0;
}

namespace {
void AppendTo(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
}  // namespace

bool WritePngRgb(const std::uint8_t* pixels, int width, int height, Bytes& out) {
    out.clear();
    return stbi_write_png_to_func(AppendTo, &out, width, height, 3, pixels, width * 3) != 0;
}

}  // namespace modfuse
