// The compressor's match finder: a trie with compressed edges over every
// string that starts in the last 8192 positions of the text window, giving for
// each new position the longest earlier string that agrees with it (up to 256
// bytes) and where it starts. Which of several equally long strings is
// reported fixes the distances written, so the walk is reproduced exactly.
//
// Node numbers: 1..8191 internal nodes (free list), 8192..16383 leaves (a
// leaf's number is the window index its string starts at), 8192 + c the root
// for strings whose first byte is c. Child lists hang off buckets
// 16384 + q + 16 * c in the `next_` array.
#pragma once

#include <cstdint>

namespace modfuse {

constexpr int kDictionarySize = 8192;
constexpr int kMaxMatch = 256;
constexpr int kWindowSize = 2 * kDictionarySize + kMaxMatch;  // 16640

class MatchFinder {
public:
    static constexpr int kNodeCount = kDictionarySize + 256;            // internal nodes and roots: 8448
    static constexpr int kLeafEnd = 2 * kDictionarySize;               // 16384
    static constexpr int kBucketBits = 15;
    static constexpr int kBucketEnd = kLeafEnd + (1 << kBucketBits);  // 49152, still a 16-bit node number
    static constexpr std::uint16_t kMark = 0x8000;

    // `window` is the compressor's 16640-byte text window.
    explicit MatchFinder(const std::uint8_t* window) : text_(window) {}

    void ResetTrie();
    // Inserts the string at Pos and sets MatchLength and MatchPosition,
    // starting from the values the previous call left (the caller may have cut
    // the length).
    void TrieInsert();
    // Takes the leaf numbered Pos out of the trie, if it is in: the string
    // 8192 positions back, which leaves the dictionary now.
    void TrieRemove();

    int Pos = kDictionarySize;
    int MatchLength = 0;
    int MatchPosition = 0;

    // Read access for tests.
    std::uint16_t ParentOf(int node) const { return link_[node].parent; }
    std::uint16_t ReplacedBy(int leaf) const { return link_[leaf].next; }
    // Counts the insertions that replaced an equal 256-byte string.
    std::uint64_t Replacements = 0;

private:
    static int Bucket(int q, int c) {
        const std::uint32_t key = (static_cast<std::uint32_t>(q) << 8) | static_cast<std::uint32_t>(c);
        return kLeafEnd + static_cast<int>((key * 0x9E3779B1u) >> (32 - kBucketBits));
    }
    // Node fields. A node's list links and parent lie together, so that one
    // cache line serves a list step; `position` shares the record (leaves do
    // not use it, and the roots' entries stay 0).
    struct Link {
        std::uint16_t parent;
        std::uint16_t prev;
        std::uint16_t next;
        std::uint16_t position;
    };
    std::uint16_t& Next(int n) { return n < kLeafEnd ? link_[n].next : head_[n - kLeafEnd]; }
    int TrieChild(int q, int c);
    void TrieAttach(int q, int c, int r);
    void TrieSplit(int old);
    void TakePlace(int oldNode, int newNode);

    const std::uint8_t* text_;
    int freeList_ = 1;
    std::uint8_t depth_[kNodeCount] = {};
    std::uint8_t childCount_[kNodeCount] = {};
    Link link_[kLeafEnd] = {};
    std::uint16_t head_[kBucketEnd - kLeafEnd] = {};
};

}  // namespace modfuse
