// Bounds-checked access to untrusted bytes (images, archives, bitmaps).
// Every read names its offset; a read that does not fit reports failure or a
// caller-chosen fallback instead of touching memory outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace modfuse {

using Bytes = std::vector<std::uint8_t>;

// The accessors are small enough to be inlined everywhere; forcing it keeps
// one out-of-line copy from carrying the instrumentation of another file.
#if defined(__GNUC__)
#define MODFUSE_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define MODFUSE_ALWAYS_INLINE
#endif

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT
    ByteView(std::span<const std::uint8_t> s) : data_(s.data()), size_(s.size()) {}  // NOLINT

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }

    // True when [off, off + n) lies inside the view (overflow-safe).
    MODFUSE_ALWAYS_INLINE bool has(std::uint64_t off, std::uint64_t n) const {
        return off <= size_ && n <= size_ - off;
    }

    MODFUSE_ALWAYS_INLINE bool u8(std::uint64_t off, std::uint8_t& out) const {
        if (!has(off, 1)) return false;
        out = data_[off];
        return true;
    }
    MODFUSE_ALWAYS_INLINE bool u16(std::uint64_t off, std::uint16_t& out) const {
        if (!has(off, 2)) return false;
        out = static_cast<std::uint16_t>(data_[off] | (data_[off + 1] << 8));
        return true;
    }
    MODFUSE_ALWAYS_INLINE bool u32(std::uint64_t off, std::uint32_t& out) const {
        if (!has(off, 4)) return false;
        out = static_cast<std::uint32_t>(data_[off]) | (static_cast<std::uint32_t>(data_[off + 1]) << 8) |
              (static_cast<std::uint32_t>(data_[off + 2]) << 16) |
              (static_cast<std::uint32_t>(data_[off + 3]) << 24);
        return true;
    }

    // Reads with a fallback for bytes that are not there.
    MODFUSE_ALWAYS_INLINE std::uint8_t u8or(std::uint64_t off, std::uint8_t fallback) const {
        std::uint8_t v;
        return u8(off, v) ? v : fallback;
    }
    MODFUSE_ALWAYS_INLINE std::uint16_t u16or(std::uint64_t off, std::uint16_t fallback) const {
        std::uint16_t v;
        return u16(off, v) ? v : fallback;
    }
    MODFUSE_ALWAYS_INLINE std::uint32_t u32or(std::uint64_t off, std::uint32_t fallback) const {
        std::uint32_t v;
        return u32(off, v) ? v : fallback;
    }

    // True when the n bytes of text lie at off, compared exactly.
    bool matches(std::uint64_t off, const char* text, std::size_t n) const {
        return has(off, n) && std::memcmp(data_ + off, text, n) == 0;
    }

    // The part of [off, off + n) that lies inside the view (possibly empty).
    ByteView sub(std::uint64_t off, std::uint64_t n) const {
        if (off >= size_) return {};
        std::uint64_t avail = size_ - off;
        return ByteView(data_ + off, static_cast<std::size_t>(n < avail ? n : avail));
    }

    // Copies up to n bytes from off; missing bytes are filled with `fill`.
    Bytes copy(std::uint64_t off, std::uint64_t n, std::uint8_t fill = 0) const {
        Bytes out(static_cast<std::size_t>(n), fill);
        ByteView s = sub(off, n);
        if (s.size()) std::memcpy(out.data(), s.data(), s.size());
        return out;
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace modfuse
