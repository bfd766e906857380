// Builds synthetic System BIOS images for the tests and for the README sample.
// An image starts as all 0xFF (free space); the calls place the layout record,
// the System BIOS module, chain members and the other records at chosen offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/layout.h"
#include "lzh/header.h"
#include "platform/bytes.h"

namespace modfuse::testing {

// A member as it lies in an image: header and data. With `endByte` the 0x00
// that a one-member archive file carries after the data is appended too.
Bytes MemberBytes(const char* method, const std::string& name, std::uint16_t typeWord, const Bytes& data,
                  std::uint32_t originalSize, std::uint16_t typeSuffix = 0, bool endByte = false);
// A stored ("-lh0-") member holding `data`.
Bytes StoredMember(const std::string& name, std::uint16_t typeWord, const Bytes& data,
                   std::uint16_t typeSuffix = 0, bool endByte = false);
// Deterministic filler bytes.
Bytes Pattern(std::size_t size, std::uint32_t seed = 1);

struct LayoutWords {
    std::uint16_t w6 = 0, w8 = 0, w12 = 0, w18 = 0, w21 = 0;
    std::uint8_t flags = 0;  // the byte 26 below the marker; bit 1 is the IMD flag
};

class ImageBuilder {
public:
    explicit ImageBuilder(std::size_t size);

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

    ImageBuilder& Put(std::uint32_t offset, ByteView data);
    ImageBuilder& PutText(std::uint32_t offset, const std::string& text);
    ImageBuilder& Fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value);
    ImageBuilder& PutU16(std::uint32_t offset, std::uint16_t value);
    ImageBuilder& PutU32(std::uint32_t offset, std::uint32_t value);

    // "*BBSS*" at `marker` with its words and the flags byte at marker - 26.
    ImageBuilder& Layout(std::uint32_t marker, const LayoutWords& words);
    // The System BIOS module: a "-lh5-" member with TypeWord 0x5000 whose data
    // is `packedSize` bytes of filler.
    ImageBuilder& SystemBios(std::uint32_t offset, std::uint32_t packedSize, const std::string& name = "original.bin",
                             std::uint32_t originalSize = 0x20000, std::uint8_t nameFill = 0);
    // Places the member bytes at `offset` and gives the next member's offset
    // (offset + HeaderSize + PackedSize + 3).
    std::uint32_t Member(std::uint32_t offset, const Bytes& member);
    // Places several members end to end from `start`; gives the chain's end.
    std::uint32_t Chain(std::uint32_t start, const std::vector<Bytes>& members);
    // "*BS1" record with its value at marker + 11.
    ImageBuilder& Bs1(std::uint32_t offset, std::uint32_t value);
    // NcpuBlock below AreaEnd - 32 and the 32-byte NcpuTail ending at areaEnd.
    ImageBuilder& NcpuTail(std::uint32_t areaEnd, const Bytes& block);
    // 16-byte marker blocks of the boot block.
    ImageBuilder& BtBkVgaRom(std::uint32_t blockOffset);
    ImageBuilder& BtVga(std::uint32_t blockOffset, std::uint16_t w0, std::uint16_t w1);

    bool Save(const std::string& path) const;

private:
    Bytes bytes_;
};

// The image as the driver holds it once opened: Data, Name and S set, and
// with `locate` the regions found by LocateRegions.
BiosImage MakeImage(const Bytes& bytes, bool locate = true, const std::string& name = "test.bin");

// The sample image of the README: a 256 KB image with a layout record, a
// System BIOS module and a few components.
Bytes SampleImage();
// The image that the sample writer (modfuse-sample) writes: a 256 KB image of
// the shape of real ones, with compressed components, CPU microcode updates,
// a non-compressed CPU code block and a boot block record.
// The compact form has a smaller module and ROMs (for the fuzz targets).
Bytes DemoImage(bool compact = false);

}  // namespace modfuse::testing
