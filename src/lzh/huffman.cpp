/*
 * Builds a length-limited canonical code by merging the two rarest heap entries until one node is
 * left. The merge loop notes the order in which symbols leave the heap, LimitCodeLengths reduces
 * the tree to a count per length, and those counts are then dealt out along the noted order.
 * AssignCodes numbers the codes from the same counts, so the steps depend on running in this
 * sequence.
 */
#include "lzh/huffman.h"

#include "platform/messages.h"

namespace modfuse {

int HuffmanBuilder::BuildHuffmanCode(int n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code) {
    n_ = n;
    freq_ = freq;
    heapSize_ = 0;
    // Makes the returned root 0 when no symbol occurs.
    heap_[1] = 0;
    for (int s = 0; s < n; ++s) {
        len[s] = 0;
        if (freq[s] != 0) heap_[++heapSize_] = static_cast<std::uint16_t>(s);
    }
    if (heapSize_ < 2) {
        code[heap_[1]] = 0;
        return heap_[1];
    }
    for (int i = heapSize_ / 2; i >= 1; --i) SiftDown(i);

    leafCount_ = 0;
    int next = n;
    int k;
    do {
        int i = heap_[1];
        if (i < n) leaves_[leafCount_++] = static_cast<std::uint16_t>(i);
        heap_[1] = heap_[heapSize_--];
        SiftDown(1);
        // The second smallest is only read here; the merged node then overwrites it at the top, so
        // each round shrinks the heap by one.
        int j = heap_[1];
        if (j < n) leaves_[leafCount_++] = static_cast<std::uint16_t>(j);
        k = next++;
        // Sums are kept in 16 bits, so the heap order follows the true frequencies only while the
        // counts total at most 65535.
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        heap_[1] = static_cast<std::uint16_t>(k);
        SiftDown(1);
        left_[k] = static_cast<std::uint16_t>(i);
        right_[k] = static_cast<std::uint16_t>(j);
    } while (heapSize_ > 1);

    LimitCodeLengths(k);
    // Hand out the lengths: the least frequent symbols left the heap first and
    // get the longest codes.
    int leaf = 0;
    // Counts 1, 1, 2 leave the heap as symbols 0, 1, 2 and get lengths 2, 2, 1.
    for (int l = kMaxCodeLength; l >= 1; --l) {
        for (int c = count_[l]; c > 0; --c) len[leaves_[leaf++]] = static_cast<std::uint8_t>(l);
    }
    AssignCodes(n, len, code);
    return k;
}

void HuffmanBuilder::SiftDown(int i) {
    const std::uint16_t v = heap_[i];
    int j;
    while ((j = 2 * i) <= heapSize_) {
        if (j < heapSize_ && freq_[heap_[j]] > freq_[heap_[j + 1]]) ++j;  // equal: the left child
        // Stopping on equality keeps v above an equal child, which is part of the fixed tie order.
        if (freq_[v] <= freq_[heap_[j]]) break;
        heap_[i] = heap_[j];
        i = j;
    }
    heap_[i] = v;
}

void HuffmanBuilder::LimitCodeLengths(int root) {
    for (auto& c : count_) c = 0;
    // Depth of every leaf; depths past 16 are counted as 16 and repaired below.
    struct Item {
        std::uint16_t node;
        std::uint16_t depth;
    };
    // An explicit stack replaces recursion, as a skewed tree can be hundreds of levels deep.
    Item stack[kMaxHuffmanNodes + 1];
    int top = 0;
    stack[top++] = {static_cast<std::uint16_t>(root), 0};
    while (top > 0) {
        Item it = stack[--top];
        if (it.node < n_) {
            ++count_[it.depth < kMaxCodeLength ? it.depth : kMaxCodeLength];
        } else {
            const auto d = static_cast<std::uint16_t>(it.depth + 1);
            stack[top++] = {right_[it.node], d};
            stack[top++] = {left_[it.node], d};
        }
    }
    std::uint32_t total = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) total += static_cast<std::uint32_t>(count_[l]) << (kMaxCodeLength - l);
    // Every leaf deeper than 16 was counted as 16, so the code is over-full by
    // total - 65536 units of 2^-16: move one length-16 code at a time under a
    // shorter code.
    for (; total > 65536u; --total) {
        Say(Channel::kDiagnostic, "17");
        // Dropping one length-16 code frees one unit. Splitting a length-l code into two of l + 1
        // takes the same room as before and gives the dropped symbol a place, so the number of
        // codes stays the same.
        --count_[kMaxCodeLength];
        for (int l = kMaxCodeLength - 1; l >= 1; --l) {
            if (count_[l] != 0) {
                --count_[l];
                count_[l + 1] = static_cast<std::uint16_t>(count_[l + 1] + 2);
                break;
            }
        }
    }
}

void HuffmanBuilder::AssignCodes(int n, std::uint8_t* len, std::uint16_t* code) {
    std::uint16_t start[kMaxCodeLength + 2];
    start[0] = 0;
    start[1] = 0;
    // The first code of each length follows the last shorter one with a zero bit appended. Lengths
    // 2, 2, 1 give start[1] = 0 and start[2] = 2, hence codes 2, 3 and 0.
    for (int l = 1; l <= kMaxCodeLength; ++l) start[l + 1] = static_cast<std::uint16_t>((start[l] + count_[l]) << 1);
    // Symbols of length 0 draw running numbers from start[0]; these are not codes, and len tells
    // them apart.
    for (int s = 0; s < n; ++s) code[s] = start[len[s]]++;
}

int BuildHuffmanCode(int n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code) {
    // One builder with its work arrays serves all calls, so calls must not overlap between
    // threads.
    static HuffmanBuilder builder;
    return builder.BuildHuffmanCode(n, freq, len, code);
}

}  // namespace modfuse
