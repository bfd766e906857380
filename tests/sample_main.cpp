// Writes the sample System BIOS image that the README lists with /D: a 256 KB
// image with its layout record, a System BIOS module, compressed and stored
// components, CPU microcode updates and a non-compressed CPU code block.
#include <cstdio>
#include <string>

#include "lzh/archive.h"
#include "platform/files.h"
#include "support/image_builder.h"
#include "support/microcode_records.h"

namespace {

using namespace modfuse;
using namespace modfuse::testing;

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
    rom[size - 1] = static_cast<std::uint8_t>(rom[size - 1] - sum);
    return rom;
}

Bytes DemoImage() {
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;   // checksum block in the page at 0x2E000, above the compress code space
    w.w12 = 0xE000;  // the compress code space ends at 0x2E000
    b.Layout(0x2F010, w);
    // A System BIOS module that expands, and that checks the signature of a
    // logo before it draws one (the compare instruction in its code).
    Bytes module = Text("System BIOS module code and tables", 3000);
    module.resize(0x20000, 0);
    const std::uint8_t compare[9] = {0x66, 0x81, 0x3E, 0x00, 0x00, 0x5A, 0xA5, 'B', 'M'};
    std::copy(compare, compare + 9, module.begin() + 0x1234);
    Bytes noise = Pattern(0x6000, 9);
    std::copy(noise.begin(), noise.end(), module.begin() + 0x18000);
    Bytes packed = Compressed(module, "original.bin", "5000:0");
    packed.pop_back();  // as a member lies in the image: no end byte
    b.Member(0, packed);
    // Updates whose header sizes are those of the format (2000 data bytes in 2048).
    const Bytes cpu = Join({Update(0x0633, 0x13, 0x01, true, 2048), Update(0x0686, 0x08, 0x04, true, 2048, 2048, 2),
                            Update(0x0F27, 0x2E, 0x04, true, 2048, 2048, 3)});
    const std::uint32_t end = b.Chain(0x10000, {
        Compressed(FakeOptionRom(0x8000, 2), "vgabios.rom", "4080:0"),
        Compressed(Text("logo picture row", 300), "logo.bmp", "4000:0"),
        Compressed(cpu, "CPUCODE.BIN", "4001:0"),
        Compressed(Text("ACPI table entry", 120), "ACPITBL.BIN", "4003:0"),
        Compressed(FakeOptionRom(0x4000, 5), "scsi.rom", "4086:0"),
        StoredMember("oem.bin", 0x4012, Pattern(0x400, 6)),
    });
    (void)end;
    const Bytes ncpu = Update(0x06A0, 0x21, 0x10, true, 2048, 2048, 7);
    b.NcpuTail(0x2E000, ncpu);
    b.Bs1(0x3B000, 0x2E000 - 32 - static_cast<std::uint32_t>(ncpu.size()) - 0x40000);
    return b.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "sample.bin";
    if (!WriteWholeFile(path, ByteView(DemoImage()))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}
