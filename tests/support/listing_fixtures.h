// The images of the listing's expected-output tests, one per image shape; the
// expected text of each is tests/data/listing/<file>, written by hand.
#pragma once

#include <ostream>
#include <vector>

#include "platform/bytes.h"
#include "support/image_builder.h"

namespace modfuse::testing {

struct ListingFixture {
    const char* file;  // expected listing in tests/data/listing/, for the image name "test.bin"
    Bytes (*build)();
};

const std::vector<ListingFixture>& ListingFixtures();
inline void PrintTo(const ListingFixture& f, std::ostream* os) { *os << f.file; }

// A 256 KB image: layout record with the compress code space ending at
// 0x2E000, a System BIOS module of 0x8000 packed bytes at 0, chain from 0x10000.
ImageBuilder ListingBaseImage();
// An lh5 member whose data is filler (the listing does not expand it).
Bytes FakeLh5Member(const std::string& name, std::uint16_t type, std::size_t packed, std::uint32_t original);
LayoutWords PageWords(std::uint16_t w8, std::uint16_t w12);

// What the microcode table starts with; the listing's own text ends before it.
extern const char kMicrocodeTitle[];

}  // namespace modfuse::testing
