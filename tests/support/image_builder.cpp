/*
 * Assembles BIOS images in memory for the tests, from single members up to complete samples. An
 * ImageBuilder starts as a block of 0xFF bytes, and its methods write markers, tables and members
 * into it through Put or Fill, which drop whatever falls past the end. Later writes replace
 * earlier ones without notice, so callers choose offsets that do not collide. Member and Chain
 * return the offset where a next member belongs, while the other writing methods return the
 * builder for further calls.
 */
#include "support/image_builder.h"

#include <cstring>

#include "lzh/archive.h"
#include "platform/files.h"
#include "support/microcode_records.h"

namespace modfuse::testing {

// Puts a header before the data just as given: nothing is compressed, even when the method names a
// compressed format. PackedSize and the CRC therefore describe these bytes, and originalSize can
// claim anything. The method text must have at least 5 characters, since that many are copied.
Bytes MemberBytes(const char* method, const std::string& name, std::uint16_t typeWord, const Bytes& data,
                  std::uint32_t originalSize, std::uint16_t typeSuffix, bool endByte) {
    MemberHeader h;
    std::memcpy(h.MethodId, method, 5);
    h.PackedSize = static_cast<std::uint32_t>(data.size());
    h.OriginalSize = originalSize;
    h.TypeWord = typeWord;
    h.TypeSuffix = typeSuffix;
    h.MemberName = name;
    h.DataCrc = Crc16(data);
    Bytes out = EncodeMemberHeader(h);
    out.insert(out.end(), data.begin(), data.end());
    if (endByte) out.push_back(0);
    return out;
}

Bytes StoredMember(const std::string& name, std::uint16_t typeWord, const Bytes& data, std::uint16_t typeSuffix,
                   bool endByte) {
    return MemberBytes("-lh0-", name, typeWord, data, static_cast<std::uint32_t>(data.size()), typeSuffix, endByte);
}

// Gives the same bytes for the same seed on every run, and a shorter pattern is the beginning of a
// longer one with that seed. The arithmetic relies on unsigned wraparound.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

ImageBuilder::ImageBuilder(std::size_t size) : bytes_(size, 0xFF) {}

// Clips at the end of the image instead of growing it; tests use this to place members that the
// image cuts off.
ImageBuilder& ImageBuilder::Put(std::uint32_t offset, ByteView data) {
    for (std::size_t i = 0; i < data.size() && offset + i < bytes_.size(); ++i) bytes_[offset + i] = data.data()[i];
    return *this;
}

ImageBuilder& ImageBuilder::PutText(std::uint32_t offset, const std::string& text) {
    return Put(offset, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ImageBuilder& ImageBuilder::Fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value) {
    for (std::uint32_t i = 0; i < count && offset + i < bytes_.size(); ++i) bytes_[offset + i] = value;
    return *this;
}

ImageBuilder& ImageBuilder::PutU16(std::uint32_t offset, std::uint16_t value) {
    std::uint8_t b[2];
    // The qualification is needed: inside the class the plain name would find the member function
    // and not the free one that encodes the bytes.
    modfuse::PutU16(b, value);
    return Put(offset, ByteView(b, 2));
}

ImageBuilder& ImageBuilder::PutU32(std::uint32_t offset, std::uint32_t value) {
    std::uint8_t b[4];
    modfuse::PutU32(b, value);
    return Put(offset, ByteView(b, 4));
}

// Writes the named words and leaves the bytes between them as they were. The flags byte lies 26
// bytes before the marker, and offsets are unsigned, so marker must be at least 26.
ImageBuilder& ImageBuilder::Layout(std::uint32_t marker, const LayoutWords& w) {
    PutText(marker, "*BBSS*");
    PutU16(marker + 6, w.w6);
    PutU16(marker + 8, w.w8);
    PutU16(marker + 12, w.w12);
    PutU16(marker + 18, w.w18);
    PutU16(marker + 0x21, w.w21);
    Fill(marker - 26, 1, w.flags);
    return *this;
}

// The module's data is a pattern under a compressed method name, so it can be located and measured
// but not expanded; DemoImage packs a real one.
ImageBuilder& ImageBuilder::SystemBios(std::uint32_t offset, std::uint32_t packedSize, const std::string& name,
                                       std::uint32_t originalSize, std::uint8_t nameFill) {
    (void)nameFill;
    Bytes data = Pattern(packedSize, 7);
    Member(offset, MemberBytes("-lh5-", name, 0x5000, data, originalSize));
    return *this;
}

// Measures the member from its own bytes, not from the image, so the result is the full extent
// even if the end was clipped. For "a.rom" with 16 data bytes at 0x10000 it is 0x10000 + 30 + 16 +
// 3 = 0x10031. An end byte, if present, falls within those last 3 bytes.
std::uint32_t ImageBuilder::Member(std::uint32_t offset, const Bytes& member) {
    Put(offset, ByteView(member));
    MemberHeader h;
    ParseMemberHeader(ByteView(member), h);
    return offset + h.HeaderSize + h.PackedSize + 3;
}

// Places the members end to end, feeding each returned offset into the next call; an empty list
// returns start itself.
std::uint32_t ImageBuilder::Chain(std::uint32_t start, const std::vector<Bytes>& members) {
    std::uint32_t p = start;
    for (const Bytes& m : members) p = Member(p, m);
    return p;
}

ImageBuilder& ImageBuilder::Bs1(std::uint32_t offset, std::uint32_t value) {
    PutText(offset, "*BS1");
    Fill(offset + 4, 7, 0);
    return PutU32(offset + 11, value);
}

// The tail takes the last 32 bytes below areaEnd: marker, block size, a zero word, the
// 12-character name and another zero word. The block is placed backwards from it, so areaEnd must
// be at least the block size plus 32.
ImageBuilder& ImageBuilder::NcpuTail(std::uint32_t areaEnd, const Bytes& block) {
    std::uint32_t tail = areaEnd - 32;
    Put(tail - static_cast<std::uint32_t>(block.size()), ByteView(block));
    PutText(tail, "*ALIN16*");
    PutU32(tail + 8, static_cast<std::uint32_t>(block.size()));
    PutU32(tail + 12, 0);
    PutText(tail + 16, "NCPUCODE.BIN");
    return PutU32(tail + 28, 0);
}

ImageBuilder& ImageBuilder::BtBkVgaRom(std::uint32_t blockOffset) {
    // The zeros go in first, because filling after the text would erase it; they leave the 6 bytes
    // behind the name at 0.
    Fill(blockOffset, 16, 0);
    return PutText(blockOffset, "BtBkVgaRom");
}

ImageBuilder& ImageBuilder::BtVga(std::uint32_t blockOffset, std::uint16_t w0, std::uint16_t w1) {
    Fill(blockOffset, 16, 0);
    PutText(blockOffset, "*BT-VGA*");
    PutU16(blockOffset + 8, w0);
    return PutU16(blockOffset + 10, w1);
}

bool ImageBuilder::Save(const std::string& path) const { return WriteWholeFile(path, ByteView(bytes_)); }

BiosImage MakeImage(const Bytes& bytes, bool locate, const std::string& name) {
    BiosImage image;
    image.Name = name;
    image.Data = bytes;
    image.S = static_cast<std::uint32_t>(bytes.size());
    // Runs last, once the data and its size are in place; without locate the regions keep their
    // initial values.
    if (locate) LocateRegions(image);
    return image;
}

Bytes SampleImage() {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;   // checksum block in the page at 0x2E000, above the compress code space
    w.w12 = 0xE000;  // compress code space ends at 0x2E000
    w.w18 = 0x0000;
    b.Layout(0x2F010, w);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    std::vector<Bytes> members = {
        StoredMember("vgabios.rom", 0x4080, Pattern(0x3000, 2)),
        StoredMember("logo.bmp", 0x4000, Pattern(0x1200, 3)),
        StoredMember("acpitbl.bin", 0x4003, Pattern(0x800, 4)),
        StoredMember("option.rom", 0x4086, Pattern(0x2000, 5)),
    };
    // The four members end at 0x16A98, well below the 0x2E000 limit set by the layout record.
    b.Chain(0x10000, members);
    return b.bytes();
}

namespace {

// A component compressed as the tool itself would, without progress output.
Bytes Compressed(const Bytes& payload, const std::string& name, const std::string& typeText) {
    Bytes archive;
    PackArchive(ByteView(payload), 0, name, typeText, archive);
    return archive;
}

Bytes Text(const std::string& line, int repeat) {
    Bytes out;
    for (int i = 0; i < repeat; ++i) {
        std::string l = line + " " + std::to_string(i) + "\r\n";
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

// Text in the first half and noise in the third quarter give the packer both easy and hard input.
// The size should be a multiple of 512 and below 0x20000, so that its count of 512-byte blocks
// fits the third byte: 0x8000 gives 64.
Bytes FakeOptionRom(std::size_t size, std::uint32_t seed) {
    Bytes rom = Text("option ROM code and strings", static_cast<int>(size / 32));
    rom.resize(size, 0);
    Bytes noise = Pattern(size / 4, seed);
    std::copy(noise.begin(), noise.end(), rom.begin() + static_cast<long>(size / 2));
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(size / 512);
    std::uint8_t sum = 0;
    for (std::uint8_t b : rom) sum = static_cast<std::uint8_t>(sum + b);
    // Brings the sum of all bytes to 0 modulo 256, so it has to be the last change to the ROM.
    rom[size - 1] = static_cast<std::uint8_t>(rom[size - 1] - sum);
    return rom;
}

}  // namespace

Bytes DemoImage(bool compact) {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;   // checksum block in the page at 0x2E000, above the compress code space
    w.w12 = 0xE000;  // the compress code space ends at 0x2E000
    b.Layout(0x2F010, w);
    // A System BIOS module that expands, and that checks the signature of a
    // logo before it draws one (the compare instruction in its code). The
    // compact form keeps the layout with a module and ROMs a sixteenth and a
    // quarter of the size, for work that expands them on every input.
    const std::size_t moduleSize = compact ? 0x2000 : 0x20000;
    Bytes module = Text("System BIOS module code and tables", compact ? 200 : 3000);
    module.resize(moduleSize, 0);
    const std::uint8_t compare[9] = {0x66, 0x81, 0x3E, 0x00, 0x00, 0x5A, 0xA5, 'B', 'M'};
    std::copy(compare, compare + 9, module.begin() + 0x1234);
    Bytes noise = Pattern(moduleSize * 3 / 16, 9);
    // Fills three sixteenths of the module from its three-quarter point: 0x1800 to 0x1E00 in the
    // compact form, which leaves the instruction at 0x1234 intact.
    std::copy(noise.begin(), noise.end(), module.begin() + static_cast<std::ptrdiff_t>(moduleSize * 3 / 4));
    Bytes packed = Compressed(module, "original.bin", "5000:0");
    packed.pop_back();  // as a member lies in the image: no end byte
    // The packed module must end below 0x10000, or the chain written next would overwrite its
    // tail.
    b.Member(0, packed);
    // Updates whose header sizes are those of the format (2000 data bytes in 2048).
    const Bytes cpu = Join({Update(0x0633, 0x13, 0x01, true, 2048), Update(0x0686, 0x08, 0x04, true, 2048, 2048, 2),
                            Update(0x0F27, 0x2E, 0x04, true, 2048, 2048, 3)});
    const std::uint32_t end = b.Chain(0x10000, {
        Compressed(FakeOptionRom(compact ? 0x2000 : 0x8000, 2), "vgabios.rom", "4080:0"),
        Compressed(Text("logo picture row", 300), "logo.bmp", "4000:0"),
        Compressed(cpu, "CPUCODE.BIN", "4001:0"),
        Compressed(Text("ACPI table entry", 120), "ACPITBL.BIN", "4003:0"),
        Compressed(FakeOptionRom(compact ? 0x1000 : 0x4000, 5), "scsi.rom", "4086:0"),
        StoredMember("oem.bin", 0x4012, Pattern(0x400, 6)),
    });
    (void)end;
    const Bytes ncpu = Update(0x06A0, 0x21, 0x10, true, 2048, 2048, 7);
    b.NcpuTail(0x2E000, ncpu);
    // The subtraction wraps on purpose into an address for an image that ends at 4 GB: the
    // 2048-byte block starts at 0x2D7E0, and minus 0x40000 that is 0xFFFED7E0.
    b.Bs1(0x3B000, 0x2E000 - 32 - static_cast<std::uint32_t>(ncpu.size()) - 0x40000);
    return b.bytes();
}

}  // namespace modfuse::testing
