// The member header and the lh5 decoder on an arbitrary archive file, and the
// compressor's round trip on the same bytes taken as a payload.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    WriteWholeFile("input.lzh", ByteView(data, size));
    // A few header bytes can ask for gigabytes of output (the format allows
    // it); such inputs only measure the disk, so they are left out here.
    const bool huge = ByteView(data, size).u32or(11, 0) > (4u << 20);
    try {
        if (!huge) ExtractFromArchive("input.lzh");
    } catch (const CodecError&) {
    }
    if (size <= 65536) {
        std::string source = "input.lzh";
        AddToArchive(source, 1, "", "bios.rom", "4027:0");
        ExtractFromArchive("bios.rom");
        Bytes back;
        ReadWholeFile("original.tmp", back);
        if (back != Bytes(data, data + size)) std::abort();  // the codec must give back what it packed
    }
    fuzz::DrainOutput();
    return 0;
}
