#include "lzh/match_finder.h"

#include <vector>

namespace modfuse {

void MatchFinder::ResetTrie() {
    for (int c = 0; c < 256; ++c) {
        Info(kDictionarySize + c) = 1;  // depth 1
        Kids(kDictionarySize + c) = 0;
        Position(kDictionarySize + c) = 0;
    }
    for (int i = kDictionarySize; i < kLeafEnd; ++i) Parent(i) = 0;
    for (int i = 1; i < kDictionarySize; ++i) NodeNext(i) = static_cast<std::uint16_t>(i + 1);
    NodeNext(kDictionarySize - 1) = 0;
    freeList_ = 1;
    for (int b = kLeafEnd; b < kBucketEnd; ++b) Head(b) = 0;
    Replacements = 0;
}

void MatchFinder::CopyTrieFrom(const MatchFinder& other) {
    std::memcpy(info_, other.info_, sizeof info_);
    std::memcpy(slots_, other.slots_, sizeof slots_);
    freeList_ = other.freeList_;
    Pos = other.Pos;
    MatchLength = other.MatchLength;
    MatchPosition = other.MatchPosition;
}

bool MatchFinder::SameTrieAs(const MatchFinder& other) const {
    if (Pos != other.Pos || MatchLength != other.MatchLength || MatchPosition != other.MatchPosition) return false;
    auto parent = [](const MatchFinder& f, int n) { return static_cast<int>(f.slots_[4 * n + kParent]); };
    auto next = [](const MatchFinder& f, int n) { return static_cast<int>(f.slots_[4 * n + kNext]); };
    auto position = [](const MatchFinder& f, int n) { return f.slots_[4 * n + kPosition]; };
    // Which internal node of the other trie each node of this one stands
    // for, and back (0: not seen yet).
    std::vector<std::uint16_t> toOther(kDictionarySize, 0), toThis(kDictionarySize, 0);
    for (int leaf = kDictionarySize; leaf < kLeafEnd; ++leaf) {
        int a = parent(*this, leaf);
        int b = parent(other, leaf);
        if ((a == 0) != (b == 0)) return false;
        if (a == 0) {
            // Replaced by an equal string: the replacement is followed from here.
            if (next(*this, leaf) != next(other, leaf)) return false;
            continue;
        }
        // Up to a root or to a node already matched, pair by pair.
        for (;;) {
            if (a >= kDictionarySize || b >= kDictionarySize) {
                if (a != b) return false;  // roots are numbered by their byte
                break;
            }
            if (toOther[a] != 0 || toThis[b] != 0) {
                if (toOther[a] != b || toThis[b] != a) return false;
                break;
            }
            toOther[a] = static_cast<std::uint16_t>(b);
            toThis[b] = static_cast<std::uint16_t>(a);
            if (info_[2 * a] != other.info_[2 * b] || position(*this, a) != position(other, b)) return false;
            a = parent(*this, a);
            b = parent(other, b);
            if (a == 0 || b == 0) return false;
        }
    }
    return true;
}

}  // namespace modfuse
