#include "lzh/match_finder.h"

namespace modfuse {

void MatchFinder::ResetTrie() {
    for (int c = 0; c < 256; ++c) {
        depth_[kDictionarySize + c] = 1;
        position_[kDictionarySize + c] = 0;
    }
    for (int i = kDictionarySize; i < kLeafEnd; ++i) parent_[i] = 0;
    for (int i = 1; i < kDictionarySize; ++i) next_[i] = static_cast<std::uint16_t>(i + 1);
    next_[kDictionarySize - 1] = 0;
    freeList_ = 1;
    for (int i = kLeafEnd; i < kBucketEnd; ++i) next_[i] = 0;
    Replacements = 0;
}

int MatchFinder::TrieChild(int q, int c) {
    int r = next_[Bucket(q, c)];
    parent_[0] = static_cast<std::uint16_t>(q);  // the walk stops at 0 when q has no such child
    while (parent_[r] != q) r = next_[r];
    return r;
}

void MatchFinder::TrieAttach(int q, int c, int r) {
    const int h = Bucket(q, c);
    const int t = next_[h];
    next_[h] = static_cast<std::uint16_t>(r);
    next_[r] = static_cast<std::uint16_t>(t);
    prev_[t] = static_cast<std::uint16_t>(r);
    prev_[r] = static_cast<std::uint16_t>(h);
    parent_[r] = static_cast<std::uint16_t>(q);
    ++childCount_[q];
}

// newNode takes oldNode's place in oldNode's child list.
void MatchFinder::TakePlace(int oldNode, int newNode) {
    int t = prev_[oldNode];
    prev_[newNode] = static_cast<std::uint16_t>(t);
    next_[t] = static_cast<std::uint16_t>(newNode);
    t = next_[oldNode];
    next_[newNode] = static_cast<std::uint16_t>(t);
    prev_[t] = static_cast<std::uint16_t>(newNode);
}

void MatchFinder::TrieSplit(int old) {
    const int node = freeList_;
    freeList_ = next_[node];
    childCount_[node] = 0;
    TakePlace(old, node);
    parent_[node] = parent_[old];
    depth_[node] = static_cast<std::uint8_t>(MatchLength);
    position_[node] = static_cast<std::uint16_t>(Pos);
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
        while ((q = parent_[r]) == 0) r = next_[r];  // a leaf replaced by a 256-byte repeat
        while (depth_[q] >= MatchLength) {
            r = q;
            q = parent_[q];
        }
        // Bring the lazily kept positions above q up to date.
        int t = q;
        while (position_[t] & kMark) {
            position_[t] = static_cast<std::uint16_t>(Pos);
            t = parent_[t];
        }
        if (t < kDictionarySize) position_[t] = static_cast<std::uint16_t>(Pos | kMark);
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
            MatchPosition = position_[r] & ~kMark;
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
        position_[r] = static_cast<std::uint16_t>(Pos);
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
    parent_[Pos] = static_cast<std::uint16_t>(q);
    parent_[r] = 0;
    next_[r] = static_cast<std::uint16_t>(Pos);
    ++Replacements;
}

void MatchFinder::TrieRemove() {
    if (parent_[Pos] == 0) return;
    int r = prev_[Pos];
    int s = next_[Pos];
    next_[r] = static_cast<std::uint16_t>(s);
    prev_[s] = static_cast<std::uint16_t>(r);
    r = parent_[Pos];
    parent_[Pos] = 0;
    if (r >= kDictionarySize) return;
    if (--childCount_[r] > 1) return;

    // r is left with one child and is dissolved; its ancestors' positions
    // keep the most recent string below them.
    int t = position_[r] & ~kMark;
    if (t >= Pos) t -= kDictionarySize;
    s = t;
    int q = parent_[r];
    int u;
    while ((u = position_[q]) & kMark) {
        u &= ~kMark;
        if (u >= Pos) u -= kDictionarySize;
        if (u > s) s = u;
        position_[q] = static_cast<std::uint16_t>(s | kDictionarySize);
        q = parent_[q];
    }
    if (q < kDictionarySize) {
        u = position_[q];
        if (u >= Pos) u -= kDictionarySize;
        if (u > s) s = u;
        position_[q] = static_cast<std::uint16_t>(s | kDictionarySize | kMark);
    }
    s = TrieChild(r, text_[t + depth_[r]]);
    t = prev_[s];
    u = next_[s];
    next_[t] = static_cast<std::uint16_t>(u);
    prev_[u] = static_cast<std::uint16_t>(t);
    TakePlace(r, s);
    parent_[s] = parent_[r];
    parent_[r] = 0;
    next_[r] = static_cast<std::uint16_t>(freeList_);
    freeList_ = r;
}

}  // namespace modfuse
