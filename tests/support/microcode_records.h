// CPU microcode update records for the tests, built from the published
// processor update format and from the bridge-bound layout.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "support/image_builder.h"

namespace modfuse::testing {

inline std::uint32_t WordSum(const Bytes& r, std::size_t from, std::size_t to) {
    std::uint32_t sum = 0;
    for (std::size_t i = from; i + 4 <= to; i += 4) sum += ByteView(r).u32or(i, 0);
    return sum;
}

// A record in the published processor microcode update format: the 48-byte
// header, filler data, and a checksum that makes the words sum to 0 (or to 1
// when `valid` is false).
inline Bytes Update(std::uint32_t signature, std::uint32_t revision, std::uint32_t flags, bool valid = true,
                    std::uint32_t totalSize = 0, std::size_t length = 2048, std::uint32_t seed = 1) {
    Bytes r = Pattern(length, seed);
    PutU32(&r[0], 1);           // header version
    PutU32(&r[4], revision);    // update revision
    PutU32(&r[8], 0x07152003);  // date
    PutU32(&r[12], signature);  // processor signature
    PutU32(&r[16], 0);          // checksum, below
    PutU32(&r[20], 1);          // loader revision
    PutU32(&r[24], flags);      // processor flags
    PutU32(&r[28], static_cast<std::uint32_t>(length - 48));
    PutU32(&r[32], totalSize);
    std::uint32_t sum = WordSum(r, 0, length);
    if (sum == 0) {
        r[48] ^= 1;
        sum = WordSum(r, 0, length);
    }
    PutU32(&r[16], (0u - sum) + (valid ? 0 : 1));
    return r;
}

// A record in the bridge-bound layout; its words do not sum to 0.
inline Bytes Bridge(std::uint32_t north, std::uint32_t south, std::uint32_t updateId, std::uint32_t cpuid,
                    bool valid = true) {
    Bytes r = Pattern(2048, 99);
    PutU32(&r[4], updateId);
    PutU32(&r[16], north);
    PutU32(&r[20], south);
    PutU32(&r[24], cpuid);
    PutU32(&r[12], WordSum(r, 64, 1856) + (valid ? 0 : 1));
    if (WordSum(r, 0, 2048) == 0) r[1900] ^= 1;
    return r;
}

inline Bytes Join(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

}  // namespace modfuse::testing
