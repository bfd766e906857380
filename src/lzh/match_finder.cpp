#include "lzh/match_finder.h"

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

}  // namespace modfuse
