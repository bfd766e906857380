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

    // The settings come from the input's length and its last byte, so that
    // the real modules that seed it meet each of them as they grow, shrink
    // and change (libFuzzer cuts every longer seed to 12 KB, so the length
    // alone would give most of them the same). They ask for
    // less work than the tool's (whose own settings the archive below
    // takes): two parses of each segment, not five (a later parse runs the
    // same code as the second), blocks of at least 2048 symbols, not 32 (the
    // split's search is the same at every depth), and the tuned tables, the
    // split and its rounds (each several times the cost of the rest) for some
    // lengths; the several starts of a small input (three squeezes) for one
    // input in 16, tuned.
    const std::size_t pick = size + (size ? data[size - 1] : 0);
    SqueezeOptions options;
    options.Threads = 1;
    options.Iterations = 2;
    options.MinBlockSymbols = 2048;
    options.BlockRounds = 0;
    if (pick % 16 != 0) options.SmallInputBytes = 0;
    switch (pick % 4) {
        case 0:  // split; for half of them tuned and one round of parsing the blocks again
            options.BlockRounds = pick % 8 == 0 ? 1 : 0;
            options.TuneTrees = pick % 8 == 0;
            break;
        case 1:  // small blocks: fixed ones, or cut by the split for one length in 16
            options.MaxBlockSymbols = 64 + size % 200;
            options.SplitBlocks = pick % 64 == 1;
            options.TuneTrees = pick % 8 == 5;
            break;
        case 2:  // one parse, plain tables, fixed blocks
            options.Iterations = 1;
            options.TuneTrees = false;
            options.SplitBlocks = false;
            break;
        default:  // segments of 4 KB in groups of two, fixed blocks
            options.SplitBlocks = false;
            options.SegmentBytes = 4096;
            options.GroupBytes = 8192;
            options.TuneTrees = pick % 8 == 7;
            break;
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
    // several times the above), for one input in 64: never longer than the
    // bit-exact one, and it expands to the input.
    if (pick % 64 == 2) {
        Bytes exact, squeezed;
        ReleaseCompressorState();  // as every run of the program starts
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
