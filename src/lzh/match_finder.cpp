#include "lzh/match_finder.h"

namespace modfuse {

void MatchFinder::ResetTrie() {
    for (int c = 0; c < 256; ++c) {
        depth_[kDictionarySize + c] = 1;
        link_[kDictionarySize + c].position = 0;
    }
    for (int i = kDictionarySize; i < kLeafEnd; ++i) link_[i].parent = 0;
    for (int i = 1; i < kDictionarySize; ++i) Next(i) = static_cast<std::uint16_t>(i + 1);
    Next(kDictionarySize - 1) = 0;
    freeList_ = 1;
    for (int i = kLeafEnd; i < kBucketEnd; ++i) Next(i) = 0;
    Replacements = 0;
}

int MatchFinder::TrieChild(int q, int c) {
    int r = head_[Bucket(q, c) - kLeafEnd];
    link_[0].parent = static_cast<std::uint16_t>(q);  // the walk stops at 0 when q has no such child
    while (link_[r].parent != q) r = link_[r].next;
    return r;
}

void MatchFinder::TrieAttach(int q, int c, int r) {
    const int h = Bucket(q, c);
    const int t = Next(h);
    Next(h) = static_cast<std::uint16_t>(r);
    Next(r) = static_cast<std::uint16_t>(t);
    link_[t].prev = static_cast<std::uint16_t>(r);
    link_[r].prev = static_cast<std::uint16_t>(h);
    link_[r].parent = static_cast<std::uint16_t>(q);
    ++childCount_[q];
}

// newNode takes oldNode's place in oldNode's child list.
void MatchFinder::TakePlace(int oldNode, int newNode) {
    int t = link_[oldNode].prev;
    link_[newNode].prev = static_cast<std::uint16_t>(t);
    Next(t) = static_cast<std::uint16_t>(newNode);
    t = Next(oldNode);
    Next(newNode) = static_cast<std::uint16_t>(t);
    link_[t].prev = static_cast<std::uint16_t>(newNode);
}

void MatchFinder::TrieSplit(int old) {
    const int node = freeList_;
    freeList_ = Next(node);
    childCount_[node] = 0;
    TakePlace(old, node);
    link_[node].parent = link_[old].parent;
    depth_[node] = static_cast<std::uint8_t>(MatchLength);
    link_[node].position = static_cast<std::uint16_t>(Pos);
    TrieAttach(node, text_[MatchPosition + MatchLength], old);
    TrieAttach(node, text_[Pos + MatchLength], Pos);
}

void MatchFinder::TrieInsert() {
    int q, r;
    if (MatchLength >= 4) {
        // The string at Pos agrees with the one after the previous match's
        // source in at least MatchLength - 1 bytes: start from there.
        --MatchLength;
        r = (MatchPosition + 1) | kDictionarySize;
        while ((q = link_[r].parent) == 0) r = Next(r);  // a leaf replaced by a 256-byte repeat
        while (depth_[q] >= MatchLength) {
            r = q;
            q = link_[q].parent;
        }
        // Bring the lazily kept positions above q up to date.
        int t = q;
        while (link_[t].position & kMark) {
            link_[t].position = static_cast<std::uint16_t>(Pos);
            t = link_[t].parent;
        }
        if (t < kDictionarySize) link_[t].position = static_cast<std::uint16_t>(Pos | kMark);
    } else {
        q = text_[Pos] + kDictionarySize;
        const int c = text_[Pos + 1];
        r = TrieChild(q, c);
        if (r == 0) {
            TrieAttach(q, c, Pos);
            MatchLength = 1;
            return;
        }
        MatchLength = 2;
    }
    for (;;) {
        int limit;
        if (r >= kDictionarySize) {
            limit = kMaxMatch;
            MatchPosition = r;
        } else {
            limit = depth_[r];
            MatchPosition = link_[r].position & ~kMark;
        }
        if (MatchPosition >= Pos) MatchPosition -= kDictionarySize;
        const std::uint8_t* a = text_ + Pos;
        const std::uint8_t* b = text_ + MatchPosition;
        int len = MatchLength;
        while (len < limit && a[len] == b[len]) ++len;
        MatchLength = len;
        if (len < limit) {
            TrieSplit(r);
            return;
        }
        if (len >= kMaxMatch) break;
        link_[r].position = static_cast<std::uint16_t>(Pos);
        q = r;
        const int c = text_[Pos + len];
        r = TrieChild(q, c);
        if (r == 0) {
            TrieAttach(q, c, Pos);
            return;
        }
        ++MatchLength;
    }
    // The string at Pos equals leaf r's for all 256 bytes: Pos takes its place,
    // and r remembers who replaced it.
    TakePlace(r, Pos);
    link_[Pos].parent = static_cast<std::uint16_t>(q);
    link_[r].parent = 0;
    Next(r) = static_cast<std::uint16_t>(Pos);
    ++Replacements;
}

void MatchFinder::TrieRemove() {
    if (link_[Pos].parent == 0) return;
    int r = link_[Pos].prev;
    int s = Next(Pos);
    Next(r) = static_cast<std::uint16_t>(s);
    link_[s].prev = static_cast<std::uint16_t>(r);
    r = link_[Pos].parent;
    link_[Pos].parent = 0;
    if (r >= kDictionarySize) return;
    if (--childCount_[r] > 1) return;

    // r is left with one child and is dissolved; its ancestors' positions
    // keep the most recent string below them.
    int t = link_[r].position & ~kMark;
    if (t >= Pos) t -= kDictionarySize;
    s = t;
    int q = link_[r].parent;
    int u;
    while ((u = link_[q].position) & kMark) {
        u &= ~kMark;
        if (u >= Pos) u -= kDictionarySize;
        if (u > s) s = u;
        link_[q].position = static_cast<std::uint16_t>(s | kDictionarySize);
        q = link_[q].parent;
    }
    if (q < kDictionarySize) {
        u = link_[q].position;
        if (u >= Pos) u -= kDictionarySize;
        if (u > s) s = u;
        link_[q].position = static_cast<std::uint16_t>(s | kDictionarySize | kMark);
    }
    s = TrieChild(r, text_[t + depth_[r]]);
    t = link_[s].prev;
    u = Next(s);
    Next(t) = static_cast<std::uint16_t>(u);
    link_[u].prev = static_cast<std::uint16_t>(t);
    TakePlace(r, s);
    link_[s].parent = link_[r].parent;
    link_[r].parent = 0;
    Next(r) = static_cast<std::uint16_t>(freeList_);
    freeList_ = r;
}

}  // namespace modfuse
