// Writes seed images for the image fuzz targets into the folder given as the
// first argument: the README sample and a few shapes of the test builder.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "support/image_builder.h"

int main(int argc, char** argv) {
    using namespace modfuse;
    using namespace modfuse::testing;
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    bool ok = WriteWholeFile(dir + "/sample.bin", ByteView(SampleImage()));

    ImageBuilder small(0x20000);
    small.Layout(0x1F010, {.w8 = 0x1000, .w12 = 0xE000});
    small.Chain(0, {StoredMember("a.rom", 0x4080, Pattern(300, 1)), StoredMember("cpu.bin", 0x4001, Pattern(4096, 2))});
    small.Bs1(0x1C000, 0xFFFFE000);
    small.NcpuTail(0x1E000, Pattern(2048, 3));
    ok = WriteWholeFile(dir + "/small.bin", ByteView(small.bytes())) && ok;

    ImageBuilder large(0x80000);
    large.Layout(0x70010, {.w6 = 0x1002, .w8 = 0x7001, .w12 = 0xE000, .w18 = 0x0007, .flags = 0x02});
    large.SystemBios(0x10000, 0x8000);
    large.Chain(0x20000, {StoredMember("isa.rom", 0x40A0, Pattern(512, 4), 0xD000)});
    large.BtVga(0x78000, 0x2000, 0x8000);
    large.BtBkVgaRom(0x68000);
    ok = WriteWholeFile(dir + "/large.bin", ByteView(large.bytes())) && ok;
    return ok ? 0 : 1;
}
