// The squeeze on arbitrary bytes of up to 12 KB: the stream must expand to
// them exactly, under several settings, and the squeezed archive must expand
// too and never hold a longer member than the bit-exact one.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "lzh/squeeze.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    // The squeeze spends many passes on every byte; 12 KB still reach past
    // the 8 KB window and across segments of 4 KB.
    if (size > (12u << 10)) return 0;
    const ByteView input(data, size);

    // The settings come from the input's length, so that the real modules
    // that seed it meet each of them as they grow and shrink.
    SqueezeOptions options;
    options.Threads = 1;
    switch (size % 4) {
        case 1: options.MaxBlockSymbols = 64 + size % 200; break;
        case 2: options.TuneTrees = false; options.Iterations = 2; break;
        case 3: options.SplitBlocks = false; options.SegmentBytes = 4096; break;
        default: break;
    }
    const Bytes stream = SqueezeStream(input, options);

    MemberHeader header;
    std::memcpy(header.MethodId, "-lh5-", 5);
    header.OriginalSize = static_cast<std::uint32_t>(size);
    header.PackedSize = static_cast<std::uint32_t>(stream.size());
    header.DataCrc = Crc16(input);
    Bytes back;
    try {
        ExpandMember(ByteView(stream), header, [&back](const std::uint8_t* b, std::size_t n) { back.insert(back.end(), b, b + n); });
    } catch (const CodecError&) {
        std::abort();  // the decoder refused a squeezed stream
    }
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();

    // The archive with the default settings (those of length 0 mod 4, whose
    // stream was checked above): never longer than the bit-exact one.
    if (size % 4 == 0) {
        Bytes exact, squeezed;
        PackArchive(input, 0, "data.bin", "4001:0", exact);
        PackArchiveSqueezed(input, 0, "data.bin", "4001:0", squeezed, 1);
        if (squeezed.size() > exact.size()) std::abort();  // a member must never grow
        if (!ExpandArchive(ByteView(squeezed), back) || back.size() != size ||
            (size && std::memcmp(back.data(), data, size) != 0))
            std::abort();
    }
    fuzz::DrainOutput();
    return 0;
}
