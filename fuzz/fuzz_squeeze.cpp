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
    // that seed it meet each of them as they grow and shrink. They ask for
    // less work than the tool's: two parses of each segment, not five (a
    // later parse runs the same code as the second, under other codes), and
    // blocks of at least 2048 symbols, not 256 (the split's search is the
    // same at every depth).
    SqueezeOptions options;
    options.Threads = 1;
    options.Iterations = 2;
    options.MinBlockSymbols = 2048;
    switch (size % 4) {
        case 1: options.MaxBlockSymbols = 64 + size % 200; break;
        case 2: options.TuneTrees = false; options.Iterations = 1; options.SplitBlocks = false; break;
        case 3: options.SplitBlocks = false; options.SegmentBytes = 4096; break;
        default: options.Resplit = size % 8 == 0; break;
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

    // The archive as the tool squeezes it (its own settings, which cost
    // several times the above), for one length in 64: never longer than the
    // bit-exact one, and it expands to the input.
    if (size % 64 == 0) {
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
