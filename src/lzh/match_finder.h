// The compressor's match finder: a trie with compressed edges over every
// string that starts in the last 8192 positions of the text window, giving for
// each new position the longest earlier string that agrees with it (up to 256
// bytes) and where it starts. Which of several equally long strings is
// reported fixes the distances written, so the walk is reproduced exactly.
//
// Node numbers: 1..8191 internal nodes (free list), 8192..16383 leaves (a
// leaf's number is the window index its string starts at), 8192 + c the root
// for strings whose first byte is c. The child of q for next byte c is found
// in the list of bucket Bucket(q, c); a list can hold children of other nodes
// too, and a child belongs to q when its parent is q. A node has at most one
// child per next byte, and two next bytes of one node never share a bucket
// (checked below), so which bucket a pair falls into changes nothing but the
// length of the walks; the buckets are spread by a multiplicative hash so that
// a walk is mostly one step.
//
// The insertion and removal run once per input byte, so they are defined
// here, inline, for the compressor's loop.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace modfuse {

constexpr int kDictionarySize = 8192;
constexpr int kMaxMatch = 256;
constexpr int kWindowSize = 2 * kDictionarySize + kMaxMatch;  // 16640
// The window is followed by this many readable bytes: the string comparison
// reads 8 bytes at a time and may look up to 7 bytes past the window's end
// (it never uses them).
constexpr int kWindowSlack = 8;

// The child buckets' hash multiplies the 22-bit key (node << 8 | next byte)
// and scales the 32-bit product to the bucket count (as many buckets as the
// 16-bit node numbers leave room for, to keep the lists short). Keys of one
// node differ by d = 1..255 in their low byte, so their products differ by
// d * factor (mod 2^32); when that is at least one bucket's width away from 0
// both ways, the two scale to different buckets.
constexpr std::uint32_t kChildBucketFactor = 0x9E3779B1u;
constexpr int kChildBuckets = 49152;
constexpr bool NextBytesNeverShareABucket() {
    constexpr std::uint32_t width = static_cast<std::uint32_t>(((1ull << 32) + kChildBuckets - 1) / kChildBuckets);
    for (std::uint32_t d = 1; d < 256; ++d) {
        const std::uint32_t x = d * kChildBucketFactor;
        if (x < width || x > 0u - width) return false;
    }
    return true;
}
static_assert(NextBytesNeverShareABucket());

class MatchFinder {
public:
    static constexpr int kNodeCount = kDictionarySize + 256;  // internal nodes and roots: 8448
    static constexpr int kLeafEnd = 2 * kDictionarySize;      // 16384
    static constexpr int kBucketEnd = kLeafEnd + kChildBuckets;  // the last one, 65535, is a 16-bit number
    static constexpr std::uint16_t kMark = 0x8000;

    // `window` is the compressor's 16640-byte text window, followed by
    // kWindowSlack readable bytes.
    explicit MatchFinder(const std::uint8_t* window) : text_(window) {}

    void ResetTrie();
    // Inserts the string at Pos and sets MatchLength and MatchPosition,
    // starting from the values the previous call left (the caller may have cut
    // the length).
    inline void TrieInsert();
    // Takes the leaf numbered Pos out of the trie, if it is in: the string
    // 8192 positions back, which leaves the dictionary now.
    inline void TrieRemove();

    int Pos = kDictionarySize;
    int MatchLength = 0;
    int MatchPosition = 0;

    // Read access for tests.
    std::uint16_t ParentOf(int node) const { return slots_[4 * node + kParent]; }
    std::uint16_t ReplacedBy(int leaf) const { return slots_[4 * leaf + kNext]; }
    // Counts the insertions that replaced an equal 256-byte string.
    std::uint64_t Replacements = 0;

    // Takes over other's trie, position and last match (the window stays
    // this finder's own; it must hold the same bytes).
    void CopyTrieFrom(const MatchFinder& other);
    // True when this finder and other will report the same matches from here
    // on over the same window bytes: the same position and last match, the
    // same strings taken out by an equal 256-byte repeat (and what replaced
    // them), and tries of the same shape whose nodes agree in depth, child
    // count and position (mark included). Node numbers may differ; they
    // change nothing but the layout. Meant for a dictionary that holds 8192
    // strings (every leaf inserted since the last reset).
    bool SameTrieAs(const MatchFinder& other) const;

private:
    static constexpr std::uint32_t kBucketFactor = kChildBucketFactor;
    static constexpr int Bucket(int q, int c) {
        const std::uint32_t key = (static_cast<std::uint32_t>(q) << 8) | static_cast<std::uint32_t>(c);
        return kLeafEnd + static_cast<int>((static_cast<std::uint64_t>(key * kBucketFactor) * kChildBuckets) >> 32);
    }

    // All list and node fields lie in one array of 16-bit slots: four per
    // node (parent, prev, next, position), so that one cache line serves a
    // list step, then one per bucket (the first entry of its list). Leaves do
    // not use `position`; the roots' entries stay 0 there. `prev` of a list's
    // first entry is the bucket number, so the slot that points to an entry
    // is found the same way for nodes and buckets, without a branch.
    static constexpr int kParent = 0, kPrev = 1, kNext = 2, kPosition = 3;
    static constexpr int kHeadBase = 4 * kLeafEnd - kLeafEnd;  // slot of bucket b: kHeadBase + b

    std::uint16_t& Parent(int n) { return slots_[4 * n + kParent]; }
    std::uint16_t& Prev(int n) { return slots_[4 * n + kPrev]; }
    std::uint16_t& NodeNext(int n) { return slots_[4 * n + kNext]; }
    std::uint16_t& Position(int n) { return slots_[4 * n + kPosition]; }
    std::uint16_t& Head(int bucket) { return slots_[kHeadBase + bucket]; }
    int Depth(int n) const { return info_[2 * n] & 0xFF; }
    std::uint16_t& Info(int n) { return info_[2 * n]; }
    std::uint16_t& Kids(int n) { return info_[2 * n + 1]; }
    // The next field of a node or the first entry of a bucket.
    std::uint16_t& Next(int n) {
        const int slot = n < kLeafEnd ? 4 * n + kNext : kHeadBase + n;
        return slots_[slot];
    }

    inline int TrieChild(int q, int c);
    inline void TrieAttach(int q, int c, int r);
    inline void TakePlace(int oldNode, int newNode);
    inline void Unlink(int n);

    const std::uint8_t* text_;
    int freeList_ = 1;
    // Per internal node and root, two words side by side: the depth in the
    // low byte and the child count in the high byte of the first (the roots'
    // counts wrap and are never read), so that both come with one load; the
    // exclusive or of the node's children in the second, which is the one
    // child left when the count drops to 1 (kept for the roots too, never
    // read there).
    std::uint16_t info_[2 * kNodeCount] = {};
    alignas(64) std::uint16_t slots_[4 * kLeafEnd + (kBucketEnd - kLeafEnd)] = {};  // no record across two lines
};

inline int MatchFinder::TrieChild(int q, int c) {
    int r = Head(Bucket(q, c));
    Parent(0) = static_cast<std::uint16_t>(q);  // the walk stops at 0 when q has no such child
    while (Parent(r) != q) r = NodeNext(r);
    return r;
}

inline void MatchFinder::TrieAttach(int q, int c, int r) {
    const int h = Bucket(q, c);
    const int t = Head(h);
    Head(h) = static_cast<std::uint16_t>(r);
    NodeNext(r) = static_cast<std::uint16_t>(t);
    Prev(t) = static_cast<std::uint16_t>(r);
    Prev(r) = static_cast<std::uint16_t>(h);
    Parent(r) = static_cast<std::uint16_t>(q);
    Info(q) = static_cast<std::uint16_t>(Info(q) + 0x100);
    Kids(q) = static_cast<std::uint16_t>(Kids(q) ^ r);
}

// newNode takes oldNode's place in oldNode's child list.
inline void MatchFinder::TakePlace(int oldNode, int newNode) {
    const int p = Prev(oldNode);
    const int n = NodeNext(oldNode);
    Prev(newNode) = static_cast<std::uint16_t>(p);
    Next(p) = static_cast<std::uint16_t>(newNode);
    NodeNext(newNode) = static_cast<std::uint16_t>(n);
    Prev(n) = static_cast<std::uint16_t>(newNode);
}

inline void MatchFinder::Unlink(int n) {
    const int p = Prev(n);
    const int s = NodeNext(n);
    Next(p) = static_cast<std::uint16_t>(s);
    Prev(s) = static_cast<std::uint16_t>(p);
}

[[gnu::always_inline]] inline void MatchFinder::TrieInsert() {
    const int pos = Pos;
    const std::uint8_t* const text = text_;
    int len = MatchLength;
    int q, r;
    if (len >= 4) {
        // The string at pos agrees with the one after the previous match's
        // source in at least len - 1 bytes: start from there.
        --len;
        r = (MatchPosition + 1) | kDictionarySize;
        while ((q = Parent(r)) == 0) r = NodeNext(r);  // a leaf replaced by a 256-byte repeat
        while (Depth(q) >= len) {
            r = q;
            q = Parent(q);
        }
        // Bring the lazily kept positions above q up to date.
        int t = q;
        while (Position(t) & kMark) {
            Position(t) = static_cast<std::uint16_t>(pos);
            t = Parent(t);
        }
        // (A root's position stays 0: the store goes to node 0's unused slot then.)
        Position(t < kDictionarySize ? t : 0) = static_cast<std::uint16_t>(pos | kMark);
    } else {
        q = text[pos] + kDictionarySize;
        const int c = text[pos + 1];
        r = TrieChild(q, c);
        if (r == 0) {
            TrieAttach(q, c, pos);
            MatchLength = 1;
            return;
        }
        len = 2;
    }
    int mpos;
    for (;;) {
        // A leaf is its own string for up to 256 bytes; a node's strings share
        // depth bytes (chosen without branches: this is data-dependent).
        const bool leaf = r >= kDictionarySize;
        const int depth = Depth(leaf ? 0 : r);
        const int limit = leaf ? kMaxMatch : depth;
        mpos = leaf ? r : Position(r) & ~kMark;
        mpos -= kDictionarySize & -static_cast<int>(mpos >= pos);
        // Extend the agreement 8 bytes at a time, up to limit.
        const std::uint8_t* a = text + pos;
        const std::uint8_t* b = text + mpos;
        while (len < limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            x ^= y;
            if (x) {
                len += std::countr_zero(x) >> 3;
                break;
            }
            len += 8;
        }
        if (len < limit) {
            // Split the edge into r at len: a new node between r and its parent.
            const int node = freeList_;
            freeList_ = NodeNext(node);
            TakePlace(r, node);
            const int up = Parent(r);
            Parent(node) = static_cast<std::uint16_t>(up);
            Kids(up) = static_cast<std::uint16_t>(Kids(up) ^ r ^ node);
            Info(node) = static_cast<std::uint16_t>(len);  // no children yet
            Kids(node) = 0;
            Position(node) = static_cast<std::uint16_t>(pos);
            TrieAttach(node, b[len], r);
            TrieAttach(node, a[len], pos);
            MatchLength = len;
            MatchPosition = mpos;
            return;
        }
        len = limit;
        if (len >= kMaxMatch) break;
        Position(r) = static_cast<std::uint16_t>(pos);
        q = r;
        const int c = a[len];
        r = TrieChild(q, c);
        if (r == 0) {
            TrieAttach(q, c, pos);
            MatchLength = len;
            MatchPosition = mpos;
            return;
        }
        ++len;
    }
    // The string at pos equals leaf r's for all 256 bytes: pos takes its place,
    // and r remembers who replaced it.
    MatchLength = len;
    MatchPosition = mpos;
    TakePlace(r, pos);
    Parent(pos) = static_cast<std::uint16_t>(q);
    Kids(q) = static_cast<std::uint16_t>(Kids(q) ^ r ^ pos);
    Parent(r) = 0;
    NodeNext(r) = static_cast<std::uint16_t>(pos);
    ++Replacements;
}

[[gnu::always_inline]] inline void MatchFinder::TrieRemove() {
    const int pos = Pos;
    const int r = Parent(pos);
    if (r == 0) return;
    Unlink(pos);
    Parent(pos) = 0;
    if (r >= kDictionarySize) return;
    // (The count wraps like a byte: a node may have all 256 children.)
    const int info = (Info(r) - 0x100) & 0xFFFF;
    Info(r) = static_cast<std::uint16_t>(info);
    const int kids = Kids(r) ^ pos;
    Kids(r) = static_cast<std::uint16_t>(kids);
    if ((info >> 8) > 1) return;

    // r is left with one child and is dissolved; its ancestors' positions
    // keep the most recent string below them.
    int t = Position(r) & ~kMark;
    if (t >= pos) t -= kDictionarySize;
    int s = t;
    int q = Parent(r);
    int u;
    while ((u = Position(q)) & kMark) {
        u &= ~kMark;
        if (u >= pos) u -= kDictionarySize;
        if (u > s) s = u;
        Position(q) = static_cast<std::uint16_t>(s | kDictionarySize);
        q = Parent(q);
    }
    // Unless q is a root (whose position stays 0: the store goes to node 0's
    // unused slot then), its position becomes the newer of the two, marked.
    u = u >= pos ? u - kDictionarySize : u;
    s = u > s ? u : s;
    Position(q < kDictionarySize ? q : 0) = static_cast<std::uint16_t>(s | kDictionarySize | kMark);
    s = kids;  // the one child left
    Unlink(s);
    TakePlace(r, s);
    q = Parent(r);
    Parent(s) = static_cast<std::uint16_t>(q);
    Kids(q) = static_cast<std::uint16_t>(Kids(q) ^ r ^ s);
    Parent(r) = 0;
    NodeNext(r) = static_cast<std::uint16_t>(freeList_);
    freeList_ = r;
}

}  // namespace modfuse
