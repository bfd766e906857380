// Huffman code construction for the compressor's three alphabets (510
// character/length symbols, 19 length-code symbols, 14 distance classes).
// The lengths never exceed 16 bits and the codes are canonical: shorter codes
// first, and within one length in increasing symbol order. Equal frequencies
// are ordered exactly as the heap leaves them, so the bits are reproducible.
#pragma once

#include <cstdint>

namespace modfuse {

constexpr int kMaxHuffmanSymbols = 510;
constexpr int kMaxHuffmanNodes = 2 * kMaxHuffmanSymbols - 1;  // 1019
constexpr int kMaxCodeLength = 16;

class HuffmanBuilder {
public:
    // Builds the code for `n` symbols (n <= 510). `freq` has 2n - 1 entries:
    // the symbol counts first, the sums of the internal nodes are put after
    // them. Gives the root: below n when fewer than two symbols occur (every
    // length 0, code[root] = 0, the root being the one symbol that occurs or
    // 0), else the top node, freq[root] then being the sum of all counts.
    // Each step by which an over-long code is shortened writes "17" to
    // standard error.
    int BuildHuffmanCode(int n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code);

    // How many symbols got each length (1..16) in the last build with a tree.
    const std::uint16_t* LengthCounts() const { return count_; }

private:
    void SiftDown(int i);
    void LimitCodeLengths(int root);
    void AssignCodes(int n, std::uint8_t* len, std::uint16_t* code);

    int n_ = 0;
    int heapSize_ = 0;
    std::uint16_t* freq_ = nullptr;
    std::uint16_t heap_[kMaxHuffmanSymbols + 1] = {};
    std::uint16_t left_[kMaxHuffmanNodes] = {};
    std::uint16_t right_[kMaxHuffmanNodes] = {};
    std::uint16_t leaves_[kMaxHuffmanSymbols] = {};  // symbols in the order they left the heap
    int leafCount_ = 0;
    std::uint16_t count_[kMaxCodeLength + 2] = {};
};

// One-off form of HuffmanBuilder::BuildHuffmanCode.
int BuildHuffmanCode(int n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code);

}  // namespace modfuse
