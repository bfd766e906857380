// The member header and the lh5 decoder on an arbitrary archive, and the
// compressor's round trip on the same bytes taken as a payload; all in memory.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    const ByteView input(data, size);
    // A member that claims more than kMaxExpandedSize is refused by the
    // engine itself before anything is allocated for it.
    Bytes out;
    MemberHeader header;
    try {
        ExpandArchive(input, out, &header);
    } catch (const CodecError&) {
    }
    if (out.size() > kMaxExpandedSize) std::abort();
    // The round trip costs far more than the expansion, and the compressor's
    // work grows with every byte: every input up to 1 KB takes it, and of the
    // longer ones (up to 64 KB, where the window slides) one length in 1024.
    if (size <= 1024 || (size <= 65536 && size % 1024 == 0)) {
        Bytes archive, back;
        // A fresh compressor, as every run of the program starts with, so that
        // an input gives the same bytes whatever ran before it.
        ReleaseCompressorState();
        // Progress output on (packMode 1), as the add of a component asks for it.
        PackArchive(input, 1, "bios.rom", "4027:0", archive);
        bool expanded = false;
        try {
            expanded = ExpandArchive(ByteView(archive), back);
        } catch (const CodecError&) {
            std::abort();  // the decoder refused what the compressor made
        }
        // The codec must give back what it packed.
        if (!expanded || back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
    }
    fuzz::DrainOutput();
    return 0;
}
