// The lh5 compressor: one-step lazy matching over an 8 KB sliding dictionary,
// symbols buffered per block, each block sent with its own Huffman codes.
// It gives up (the unpackable flag) as soon as one more output byte would make
// the output as long as the input read so far; the caller then stores the
// input unchanged.
//
// The codec's state (text window, match finder, symbol buffer) is allocated
// on first use and kept for the process. An input of 1 MB or more also gets
// match-finding workers for the time of its compression (see
// match_pipeline.h); their results are used only where they are those of the
// one finder, so the output does not depend on them. The 16640-byte text window is
// zero-filled when it is allocated and never cleared afterwards: bytes beyond
// the end of a short input keep what earlier input left there. They are never
// part of a match (matches are cut to the input's end) but they can decide
// which of two equal matches the finder reports near the end, and so the exact
// bits; the encoder whose output this reproduces behaved the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bytes.h"

namespace modfuse {

struct CompressResult {
    std::uint32_t BytesWritten = 0;  // PackedSize when compression paid
    std::uint32_t BytesRead = 0;     // OriginalSize
    std::uint16_t Crc = 0;           // Crc16 of the bytes read
    bool Unpackable = false;
    std::uint32_t Dots = 0;  // window slides, one "." each when progress is on
};

// One queued symbol: a literal byte (Symbol < 256, Distance 0) or a match of
// Symbol - 253 bytes whose source lies Distance + 1 bytes back.
struct CompressorToken {
    std::uint16_t Symbol = 0;
    std::uint16_t Distance = 0;
    bool operator==(const CompressorToken&) const = default;
};

// Compresses `input` into `out`, which must have room for input.size() bytes
// (the output never reaches the input's length). With `storeOnly` the
// unpackable flag starts set and nothing is written. With `progress` one "."
// goes to standard error for every slide of the window.
// `trace`, when given, receives every symbol queued, in order.
CompressResult CompressStream(ByteView input, std::uint8_t* out, std::size_t outCapacity, bool progress,
                              bool storeOnly = false, std::vector<CompressorToken>* trace = nullptr);

// Codes the given symbols as one block and pads the last byte, without the
// budget of the input's length. For tests of the block format.
Bytes EncodeBlockForTesting(const std::vector<CompressorToken>& tokens);

// Frees the codec's compressor state, so that the next compression starts as
// in a new process (zero-filled window). Every run starts so: the passes of
// one run share the window, as the encoder that this reproduces did, but no
// run sees what an earlier one left.
void ReleaseCompressorState();

// A compressor state that belongs to one run (an engine session) rather than
// to the process: while a ScopedCompressorState is alive, compressions use the
// holder's state (a fresh one when the holder is empty), and the process's own
// comes back afterwards. So sessions that take turns in one process each see
// only their own earlier compressions.
struct CompressorState;
struct CompressorStateDeleter {
    void operator()(CompressorState* state) const;
};
using CompressorStateHolder = std::unique_ptr<CompressorState, CompressorStateDeleter>;
class ScopedCompressorState {
public:
    explicit ScopedCompressorState(CompressorStateHolder& holder);
    ~ScopedCompressorState();
    ScopedCompressorState(const ScopedCompressorState&) = delete;
    ScopedCompressorState& operator=(const ScopedCompressorState&) = delete;

private:
    CompressorStateHolder& holder_;
};

// How large inputs share the match finding with worker threads (the output
// is the same whatever the plan), and how the last compression went. For
// tests and the benchmark.
struct MatchPipelinePlan;
struct MatchPipelineStats;
void SetMatchPipelinePlan(const MatchPipelinePlan& plan);
MatchPipelineStats LastMatchPipelineStats();

// Read access to the text window, for tests.
const std::uint8_t* CompressorWindow();

}  // namespace modfuse
