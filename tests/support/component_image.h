// The image of the release and extract tests: 256 KB, a layout record with
// AreaEnd 0x2E000, a System BIOS module at 0 and the components end to end
// from 0x10000.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/image_builder.h"
#include "support/listing_fixtures.h"

namespace modfuse::testing {

constexpr std::uint32_t kComponentImageSize = 0x40000;
constexpr std::uint32_t kComponentChainStart = 0x10000;
constexpr std::uint32_t kComponentAreaEnd = 0x2E000;

// A component of the chain, placed as a stored member.
struct ChainComponent {
    std::uint16_t type;
    std::string name;
    Bytes data;
};

// The image with `members` (member bytes as they lie in an image) as its chain;
// the base is the one of the listing tests.
inline ImageBuilder ChainImage(const std::vector<Bytes>& members) {
    ImageBuilder b = ListingBaseImage();
    b.Chain(kComponentChainStart, members);
    return b;
}

// The image with `components` as stored members of its chain.
inline ImageBuilder ComponentImage(const std::vector<ChainComponent>& components) {
    std::vector<Bytes> members;
    for (const ChainComponent& c : components) members.push_back(StoredMember(c.name, c.type, c.data));
    return ChainImage(members);
}

}  // namespace modfuse::testing
