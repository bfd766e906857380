// The squeeze: an lh5 encoder that spends time for size. Where the bit-exact
// compressor (compressor.h) reproduces one encoder's output, this one looks
// for the smallest stream the same decoder takes:
//   - for every position, the longest match in each of the 14 distance
//     classes (a binary-tree finder over the 8 KB window that walks its
//     whole path: a class's longest is missed only where a nearer class has
//     one at least as long);
//   - a shortest-path parse, each symbol priced at its information content
//     under the counts of the parse before, repeated while that pays;
//   - blocks split recursively where two codes cost less than one; then
//     rounds of parsing every block again under its own codes (a match may
//     run across a block's end) and moving the block boundaries where that
//     pays;
//   - each block's tables written the cheapest way: length limits and
//     zero-run tokens chosen by what header and data cost together, and
//     for small tables the code lengths that cost least with their own
//     entries in the table;
//   - an input of one segment up to SmallInputBytes, where the tables are
//     a large part of the stream, squeezed from three starts (the parse
//     before the first priced greedily, with table entries charged to rare
//     symbols, or as literals only), the shortest kept.
// Inputs are cut into segments of 32 KB whose matches and parses worker
// threads find side by side (a segment's matches still reach back into the
// one before it); the blocks are chosen over groups of up to 256 KB, so a
// segment's end does not end a block, only a group's end does.
//
// The stream stays inside what the bit-exact compressor has always written:
// at most kSqueezeMaxBlockSymbols symbols in a block, no code longer than 16
// bits, one-symbol alphabets in the count-0 form, no match reaching before the
// first byte. The output is the same whatever the thread count: the segments
// and groups depend on the input's size alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace modfuse {

// The most symbols the squeeze puts in one block: the most the bit-exact
// compressor ever puts in one. Its 16384-byte symbol buffer is flushed when
// an eight-symbol group would start within 24 bytes of the end, so a block
// holds at most 1818 groups of eight literals (9 bytes a group). The format
// allows 65535; no one has checked how the boards' boot decoder takes larger
// blocks, so by default none is larger than it has always been given.
constexpr std::size_t kSqueezeMaxBlockSymbols = 14544;
// Blocks are not split below this many symbols: a smaller one rarely pays
// for its tables (pictures gain from blocks this short: a header, a band of
// one colour).
constexpr std::size_t kSqueezeMinBlockSymbols = 32;

struct SqueezeOptions {
    // Parses of each segment, the first under the codes of a greedy parse,
    // each later one under the codes of the one before (the best is kept).
    int Iterations = 5;
    // Recursive block splitting; off: blocks of MaxBlockSymbols.
    bool SplitBlocks = true;
    // After the split, rounds of parsing every block again under its own
    // codes and splitting the new parse again, while a round pays.
    int BlockRounds = 3;
    // Length limits and zero-run tokens chosen by cost; off: the bit-exact
    // compressor's way of writing the tables.
    bool TuneTrees = true;
    // With TuneTrees: code lengths chosen with what their entries in the
    // tables cost, for tables of up to 160 symbols (off: only the limits).
    bool JointCodes = true;
    // Inputs of one segment up to this size are squeezed from several
    // starts and the shortest stream kept (0: one start, the greedy parse's).
    std::size_t SmallInputBytes = 12 * 1024;
    // Every match the finder's path meets (see TreeFinder in squeeze.cpp);
    // off: a walk stops after 48 nodes.
    bool ExactMatches = true;
    std::size_t MinBlockSymbols = kSqueezeMinBlockSymbols;
    // Taken as 64..65535.
    std::size_t MaxBlockSymbols = kSqueezeMaxBlockSymbols;
    // Worker threads: 0 is one per processor (at most 8), 1 is none.
    int Threads = 0;
    // Inputs are parsed in segments of about this many bytes, side by side
    // (taken as at least 4096). A segment's matches reach back into the one
    // before it; its end ends a block only where a group ends.
    std::size_t SegmentBytes = 32 * 1024;
    // Segments are squeezed in groups of about this many bytes (at least one
    // segment): the blocks are chosen over a group's whole parse, and a
    // group's end ends a block. A group's matches are kept while it is
    // squeezed, so it bounds the memory a squeeze takes.
    std::size_t GroupBytes = 256 * 1024;
};

// What one squeeze made, for tests and the benchmark.
struct SqueezeStats {
    std::vector<std::uint32_t> BlockSymbols;  // symbols in each block, in order
    std::uint32_t Segments = 0;
    std::uint32_t Groups = 0;
    std::uint32_t ClassUses[14] = {};  // matches sent in each distance class
    std::uint32_t LongestCode = 0;     // the longest code of any table
    std::uint32_t OneSymbolTables = 0;  // tables sent in the count-0 form
    // Bits of the blocks' headers (symbol count and tables) and of their
    // data (codes and the bits after them), over all blocks.
    std::uint64_t HeaderBits = 0, DataBits = 0;
};

// Squeezes `input` into an lh5 member data stream (empty for an empty input).
// The stream may be longer than the input: the caller decides whether to
// store instead (PackArchiveSqueezed in archive.h does).
Bytes SqueezeStream(ByteView input, const SqueezeOptions& options = {}, SqueezeStats* stats = nullptr);

// The match the squeeze's finder gives each position of `input` in each of the
// 14 distance classes: Len 0 for none of 3 bytes or more, else its length and
// its distance - 1. For tests of the finder.
struct SqueezeMatch {
    std::uint16_t Len = 0;
    std::uint16_t Dist = 0;
};
std::vector<std::array<SqueezeMatch, 14>> SqueezeMatchesForTesting(ByteView input);

// The code lengths the squeeze gives symbols with these counts when no code
// may be longer than `limit` (0 for a symbol that does not occur, and for all
// when fewer than two occur). For tests of the length limit.
std::vector<std::uint8_t> SqueezeCodeLengthsForTesting(const std::vector<std::uint32_t>& counts, int limit);

// The code lengths the squeeze chooses for symbols with these counts when a
// code of length l also costs entry[l] bits in its table (entry has 17
// values; entry[0] is not used), none longer than `limit`; empty when it
// does not choose them this way (fewer than two or more than 160 symbols
// occur). For tests of that choice.
std::vector<std::uint8_t> SqueezeJointLengthsForTesting(const std::vector<std::uint32_t>& counts,
                                                        const std::vector<std::uint32_t>& entry, int limit);

}  // namespace modfuse
