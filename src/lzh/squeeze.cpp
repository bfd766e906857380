#include "lzh/squeeze.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace modfuse {
namespace {

constexpr int kChars = 510;  // 256 literals, then match lengths 3..256
constexpr int kClasses = 14;  // distance - 1 by its bit count: 0, 1, 2-3, ..., 4096-8191
constexpr int kPtSymbols = 19;  // the tokens of the character lengths: 3 zero runs, lengths 1..16
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr std::uint32_t kWindow = 8192;
constexpr int kMaxBits = 16;
// From this length on, a parse tries only each class's longest match.
constexpr std::uint32_t kLongMatch = 128;
constexpr int kMaxThreads = 8;

int ClassOf(unsigned d) { return std::bit_width(d); }  // d: distance - 1
int ExtraBits(int k) { return k > 1 ? k - 1 : 0; }
// Bits of a length in the pt or distance table: 3 up to 6, then unary.
int SmallLengthBits(int l) { return l <= 6 ? 3 : l - 3; }

// One symbol of a parse: a literal (Code < 256) or a match of Code - 253
// bytes from Dist + 1 bytes back.
struct Sym {
    std::uint16_t Code;
    std::uint16_t Dist;
    unsigned Bytes() const { return Code < 256 ? 1u : Code - 253u; }
};

// Symbol counts of a stretch of a parse.
struct Hist {
    std::array<std::uint32_t, kChars> Ch{};
    std::array<std::uint32_t, kClasses> Di{};
    std::uint64_t Extra = 0;  // distance bits below the top one
    std::uint32_t Count = 0;

    void Add(const Sym& s) {
        ++Ch[s.Code];
        ++Count;
        if (s.Code >= 256) {
            const int k = ClassOf(s.Dist);
            ++Di[k];
            Extra += static_cast<unsigned>(ExtraBits(k));
        }
    }
    void Add(const Sym* b, const Sym* e) {
        for (; b != e; ++b) Add(*b);
    }
    bool Same(const Hist& o) const { return Count == o.Count && Extra == o.Extra && Ch == o.Ch && Di == o.Di; }
};

// --- Codes -----------------------------------------------------------------

// Code lengths for the `n` counts in `freq`, none longer than `limit`, the
// shortest data for that limit: plain Huffman when it fits, else the
// package-merge. Symbols that do not occur get 0, and so do all when fewer
// than two occur (the one-symbol form needs no code). Gives the longest
// length.
int CodeLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len) {
    struct Leaf {
        std::uint32_t w;
        int sym;
    };
    // Sorted by count, then symbol.
    Leaf leaves[kChars];
    int m = 0;
    std::uint32_t most = 0;
    for (int s = 0; s < n; ++s) {
        len[s] = 0;
        if (freq[s]) {
            leaves[m++] = {freq[s], s};
            most = std::max(most, freq[s]);
        }
    }
    if (m < 2) return 0;
    if (most <= 0xFFFF) {
        // Stable passes of a byte each (the symbols are in order): one when
        // every count is below 256, else two.
        Leaf tmp[kChars];
        const int passes = most < 256 ? 1 : 2;
        for (int pass = 0; pass < passes; ++pass) {
            const int shift = 8 * pass;
            const Leaf* from = pass == 0 ? leaves : tmp;
            Leaf* to = pass == 0 ? tmp : leaves;
            int start[257] = {};
            for (int i = 0; i < m; ++i) ++start[((from[i].w >> shift) & 0xFF) + 1];
            for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
            for (int i = 0; i < m; ++i) to[start[(from[i].w >> shift) & 0xFF]++] = from[i];
        }
        if (passes == 1) std::copy(tmp, tmp + m, leaves);
    } else {
        std::stable_sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) { return a.w < b.w; });
    }

    // Huffman by two queues: the leaves in order, and the internal nodes,
    // whose weights come out in order too.
    std::uint64_t w[2 * kChars];
    int parent[2 * kChars];
    for (int i = 0; i < m; ++i) w[i] = leaves[i].w;
    int li = 0, ii = m, next = m;
    auto take = [&]() {
        if (li < m && (ii >= next || w[li] <= w[ii])) return li++;
        return ii++;
    };
    while (next < 2 * m - 1) {
        const int a = take();
        const int b = take();
        w[next] = w[a] + w[b];
        parent[a] = parent[b] = next;
        ++next;
    }
    int depth[2 * kChars];
    depth[2 * m - 2] = 0;
    int longest = 0;
    for (int i = 2 * m - 3; i >= 0; --i) {
        depth[i] = depth[parent[i]] + 1;
        if (i < m) longest = std::max(longest, depth[i]);
    }
    if (longest <= limit) {
        for (int i = 0; i < m; ++i) len[leaves[i].sym] = static_cast<std::uint8_t>(depth[i]);
        return longest;
    }

    // Package-merge: list L holds the leaves merged with the pairs of list
    // L - 1; a symbol's length is how often it takes part in the first
    // 2m - 2 items of the last list.
    struct Item {
        std::uint64_t w;
        int ref;  // leaf: its index in `leaves`; package: the pair (2 ref, 2 ref + 1) of the list before
        bool leaf;
    };
    std::vector<std::vector<Item>> lists(static_cast<std::size_t>(limit));
    for (int i = 0; i < m; ++i) lists[0].push_back({leaves[i].w, i, true});
    for (int l = 1; l < limit; ++l) {
        const std::vector<Item>& prev = lists[static_cast<std::size_t>(l - 1)];
        std::vector<Item>& cur = lists[static_cast<std::size_t>(l)];
        cur.reserve(static_cast<std::size_t>(m) + prev.size() / 2);
        const int pairs = static_cast<int>(prev.size() / 2);
        int a = 0, p = 0;
        while (a < m || p < pairs) {
            const std::uint64_t pw = p < pairs ? prev[2 * p].w + prev[2 * p + 1].w : 0;
            if (a < m && (p >= pairs || leaves[a].w <= pw)) {
                cur.push_back({leaves[a].w, a, true});
                ++a;
            } else {
                cur.push_back({pw, p, false});
                ++p;
            }
        }
    }
    int counts[kChars] = {};
    struct Ref {
        int level, index;
    };
    std::vector<Ref> stack;
    for (int i = 0; i < 2 * m - 2; ++i) stack.push_back({limit - 1, i});
    while (!stack.empty()) {
        const Ref r = stack.back();
        stack.pop_back();
        const Item& it = lists[static_cast<std::size_t>(r.level)][static_cast<std::size_t>(r.index)];
        if (it.leaf) {
            ++counts[it.ref];
        } else {
            stack.push_back({r.level - 1, 2 * it.ref});
            stack.push_back({r.level - 1, 2 * it.ref + 1});
        }
    }
    longest = 0;
    for (int i = 0; i < m; ++i) {
        len[leaves[i].sym] = static_cast<std::uint8_t>(counts[i]);
        longest = std::max(longest, counts[i]);
    }
    return longest;
}

// The shortest limit that can hold `used` codes.
int SmallestLimit(int used) { return used < 2 ? 1 : std::bit_width(static_cast<unsigned>(used - 1)); }

// The most symbols JointLengths takes: its work and memory grow with the
// square of the symbols used times the levels; the tables where it pays (a
// few hundred symbols in a block, a large part of them distinct) stay below.
constexpr int kJointMostSymbols = 160;

// Code lengths for the `n` counts in `freq` that cost least together with
// their entries in the table that sends them: a symbol of length l costs its
// count times l plus entry[l] bits (entry[1..limit]). The code is complete
// and no code is longer than `limit`. A more frequent symbol never needs a
// longer code than a rarer one (swapping their lengths keeps the entries'
// cost and does not lengthen the data), so the lengths are chosen over the
// symbols in order of count, level by level: at each level some nodes are
// open; the next k symbols take k of them and the rest branch into two each.
// Gives the cost, or UINT64_MAX (and leaves `len` alone) when fewer than two
// or more than kJointMostSymbols symbols occur or the limit is too short.
std::uint64_t JointLengths(const std::uint32_t* freq, int n, const std::uint32_t* entry, int limit, std::uint8_t* len) {
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    int order[kChars];
    int m = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) order[m++] = s;
    if (m < 2 || m > kJointMostSymbols || limit < SmallestLimit(m) || limit > kMaxBits) return kNever;
    std::stable_sort(order, order + m, [&](int a, int b) { return freq[a] > freq[b]; });
    std::uint64_t sum[kJointMostSymbols + 1];
    sum[0] = 0;
    for (int i = 0; i < m; ++i) sum[i + 1] = sum[i] + freq[order[i]];
    // f(l, i, a): the least cost of symbols i.. when a nodes are open at
    // level l; take[l][i][a]: how many symbols take a code there. The next
    // k symbols take a code and a - k nodes branch, so with j = i + k and
    // t = i + a, f(l, i, a) = min over j in [i, t] of
    //   l (S[j] - S[i]) + (j - i) entry[l] + f(l + 1, j, 2 (t - j)),
    // whose part in j does not depend on i: for each t one sweep of j
    // downwards gives every i.
    const int w = m + 1;
    // Scratch of the call's own: objects kept per thread would be destroyed
    // at each worker thread's exit, which the Windows runtime does not order
    // safely against freeing the thread's storage.
    std::vector<std::uint64_t> here(static_cast<std::size_t>(w * w), kNever);
    std::vector<std::uint64_t> below(static_cast<std::size_t>(w * w), kNever);
    std::vector<std::uint16_t> take(static_cast<std::size_t>((limit + 1) * w * w));
    auto at = [w](int i, int a) { return static_cast<std::size_t>(i * w + a); };
    below[at(m, 0)] = 0;  // below the last level: every symbol placed, no node open
    for (int l = limit; l >= 1; --l) {
        std::fill(here.begin(), here.end(), kNever);
        here[at(m, 0)] = 0;
        std::uint16_t* t = take.data() + static_cast<std::size_t>(l * w * w);
        const std::uint64_t el = entry[l];
        const int most = 1 << std::min(l, 16);  // a level has at most 2^l nodes
        for (int top = 1; top <= m; ++top) {
            std::uint64_t low = kNever;
            int lowJ = 0;
            for (int j = std::min(top, m); j >= 0; --j) {
                const int branch = 2 * (top - j);  // the nodes open at the next level
                if (branch <= m - j) {
                    const std::uint64_t rest = below[at(j, branch)];
                    if (rest != kNever) {
                        const std::uint64_t c = rest + static_cast<std::uint64_t>(l) * sum[j] + static_cast<std::uint64_t>(j) * el;
                        if (c < low) {
                            low = c;
                            lowJ = j;
                        }
                    }
                }
                const int a = top - j;  // the open nodes when symbol j is next
                if (j < m && a >= 1 && a <= m - j && a <= most && low != kNever) {
                    here[at(j, a)] = low - static_cast<std::uint64_t>(l) * sum[j] - static_cast<std::uint64_t>(j) * el;
                    t[at(j, a)] = static_cast<std::uint16_t>(lowJ - j);
                }
            }
        }
        here.swap(below);
    }
    const std::uint64_t total = below[at(0, 2)];
    if (total == kNever) return kNever;
    for (int s = 0; s < n; ++s) len[s] = 0;
    for (int l = 1, i = 0, a = 2; i < m; ++l) {
        const int k = take[static_cast<std::size_t>(l * w * w) + at(i, a)];
        for (int j = 0; j < k; ++j) len[order[i + j]] = static_cast<std::uint8_t>(l);
        i += k;
        a = 2 * (a - k);
    }
    return total;
}

// Canonical codes as the decoder reads them: shorter codes first, and within
// a length in symbol order.
void AssignCodes(const std::uint8_t* len, int n, std::uint16_t* code) {
    std::uint32_t count[kMaxBits + 2] = {};
    for (int s = 0; s < n; ++s) ++count[len[s]];
    count[0] = 0;
    std::uint32_t next[kMaxBits + 2] = {};
    std::uint32_t c = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
        c = (c + count[l - 1]) << 1;
        next[l] = c;
    }
    for (int s = 0; s < n; ++s)
        if (len[s]) code[s] = static_cast<std::uint16_t>(next[len[s]]++);
}

// One token of the character lengths: a pt symbol and the bits after it
// (the run length of symbols 1 and 2).
struct Token {
    std::uint8_t Sym;
    std::uint16_t Extra;
};
int TokenExtraBits(int sym) { return sym == 1 ? 4 : sym == 2 ? 9 : 0; }

// How a block's tables are chosen: Huffman codes written the bit-exact
// compressor's way; or the length limits and zero-run cuts that cost least
// with the data; or besides those, code lengths chosen with what their own
// entries in the tables cost.
constexpr int kTuneNone = 0, kTuneLimits = 1, kTuneJoint = 2;

// A block's three tables, chosen, with what they and the data cost.
struct BlockCode {
    std::array<std::uint8_t, kChars> CharLen{};
    int CharSingle = -1;  // >= 0: the one character symbol, in the count-0 form
    std::array<std::uint8_t, kPtSymbols> PtLen{};
    int PtSingle = -1;
    std::vector<Token> Tokens;  // the character lengths, when CharSingle < 0
    std::array<std::uint8_t, kClasses> DistLen{};
    int DistSingle = -1;  // >= 0: count-0 form; -1 with no length: no matches (count-0 form of 0)
    std::uint64_t HeaderBits = 0;
    std::uint64_t DataBits = 0;
    std::uint64_t Total() const { return HeaderBits + DataBits; }
};

int OnlyUsed(const std::uint32_t* freq, int n, int* used) {
    int u = 0, one = -1;
    for (int s = 0; s < n; ++s)
        if (freq[s]) {
            ++u;
            one = s;
        }
    *used = u;
    return one;
}

// Bits of a pt or distance table in the counted form (`zeroField`: the table
// position after which a 2-bit count of zeros follows, or -1).
std::uint64_t SmallTableBits(const std::uint8_t* len, int n, int countBits, int zeroField) {
    while (n > 0 && len[n - 1] == 0) --n;
    std::uint64_t bits = static_cast<std::uint64_t>(countBits);
    int i = 0;
    while (i < n) {
        bits += static_cast<std::uint64_t>(SmallLengthBits(len[i++]));
        if (i == zeroField) {
            while (i < 6 && len[i] == 0) ++i;
            bits += 2;
        }
    }
    return bits;
}

// The character lengths as tokens. Zero runs are cut as `cost` says: cost[t]
// is the bits of token t with its extra bits (null: the bit-exact
// compressor's cuts).
void Tokenize(const std::uint8_t* charLen, const double* cost, std::vector<Token>& out) {
    out.clear();
    int n = kChars;
    while (n > 0 && charLen[n - 1] == 0) --n;
    // Cheapest cut of every run length 0..n (the same for every run).
    std::array<double, kChars + 1> best{};
    std::array<std::uint16_t, kChars + 1> step{};  // the last token's run
    if (cost) {
        double prefixMin = std::numeric_limits<double>::infinity();
        int prefixArg = 0;
        for (int r = 1; r <= n; ++r) {
            best[static_cast<std::size_t>(r)] = best[static_cast<std::size_t>(r - 1)] + cost[0];
            step[static_cast<std::size_t>(r)] = 1;
            for (int k = 3; k <= 18 && k <= r; ++k) {
                const double c = best[static_cast<std::size_t>(r - k)] + cost[1];
                if (c < best[static_cast<std::size_t>(r)]) {
                    best[static_cast<std::size_t>(r)] = c;
                    step[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(k);
                }
            }
            if (r >= 20) {
                if (best[static_cast<std::size_t>(r - 20)] < prefixMin) {
                    prefixMin = best[static_cast<std::size_t>(r - 20)];
                    prefixArg = r - 20;
                }
                const double c = prefixMin + cost[2];
                if (c < best[static_cast<std::size_t>(r)]) {
                    best[static_cast<std::size_t>(r)] = c;
                    step[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r - prefixArg);
                }
            }
        }
    }
    auto run = [&](int r) {
        if (!cost) {
            if (r <= 2) {
                for (int z = 0; z < r; ++z) out.push_back({0, 0});
            } else if (r <= 18) {
                out.push_back({1, static_cast<std::uint16_t>(r - 3)});
            } else if (r == 19) {
                out.push_back({0, 0});
                out.push_back({1, 15});
            } else {
                out.push_back({2, static_cast<std::uint16_t>(r - 20)});
            }
            return;
        }
        const std::size_t first = out.size();
        while (r > 0) {
            const int k = step[static_cast<std::size_t>(r)];
            if (k == 1) out.push_back({0, 0});
            else if (k <= 18) out.push_back({1, static_cast<std::uint16_t>(k - 3)});
            else out.push_back({2, static_cast<std::uint16_t>(k - 20)});
            r -= k;
        }
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    };
    int i = 0;
    while (i < n) {
        if (charLen[i]) {
            out.push_back({static_cast<std::uint8_t>(charLen[i] + 2), 0});
            ++i;
            continue;
        }
        int r = 0;
        while (i < n && charLen[i] == 0) {
            ++i;
            ++r;
        }
        run(r);
    }
}

// Chooses the pt code for the tokens in `code` and sets its bits (the pt
// table, the count and the tokens) into `bits`.
void ChoosePtCode(BlockCode& code, int tune, std::uint64_t& bits) {
    std::uint32_t freq[kPtSymbols] = {};
    std::uint64_t extra = 0;
    for (const Token& t : code.Tokens) {
        ++freq[t.Sym];
        extra += static_cast<std::uint64_t>(TokenExtraBits(t.Sym));
    }
    int used = 0;
    const int one = OnlyUsed(freq, kPtSymbols, &used);
    code.PtLen.fill(0);
    if (used < 2) {
        code.PtSingle = one < 0 ? 0 : one;
        bits = 10 + 9 + extra;
        return;
    }
    code.PtSingle = -1;
    std::uint8_t len[kPtSymbols];
    const int longest = CodeLengths(freq, kPtSymbols, kMaxBits, len);
    auto cost = [&](const std::uint8_t* l) {
        std::uint64_t b = SmallTableBits(l, kPtSymbols, 5, 3) + 9 + extra;
        for (int s = 0; s < kPtSymbols; ++s) b += static_cast<std::uint64_t>(freq[s]) * l[s];
        return b;
    };
    std::copy(len, len + kPtSymbols, code.PtLen.begin());
    bits = cost(len);
    if (!tune) return;
    for (int limit = longest - 1; limit >= SmallestLimit(used); --limit) {
        CodeLengths(freq, kPtSymbols, limit, len);
        const std::uint64_t b = cost(len);
        if (b < bits) {
            bits = b;
            std::copy(len, len + kPtSymbols, code.PtLen.begin());
        }
    }
    if (tune < kTuneJoint) return;
    // The lengths that cost least with their own entries in the pt table.
    std::uint32_t entry[kMaxBits + 1] = {};
    for (int l = 1; l <= kMaxBits; ++l) entry[l] = static_cast<std::uint32_t>(SmallLengthBits(l));
    if (JointLengths(freq, kPtSymbols, entry, kMaxBits, len) != std::numeric_limits<std::uint64_t>::max()) {
        const std::uint64_t b = cost(len);
        if (b < bits) {
            bits = b;
            std::copy(len, len + kPtSymbols, code.PtLen.begin());
        }
    }
}

// Sets the character table's part of the header bits (pt table, count,
// tokens) for code.CharLen: with `tune` the zero runs are cut again under
// the pt code they gave, while that pays.
std::uint64_t CharTableBits(BlockCode& code, int tune) {
    Tokenize(code.CharLen.data(), nullptr, code.Tokens);
    std::uint64_t bits = 0;
    ChoosePtCode(code, tune, bits);
    if (!tune) return bits;
    BlockCode trial;
    for (int round = 0; round < 2; ++round) {
        double cost[3];
        int longest = 0;
        for (int t = 3; t < kPtSymbols; ++t) longest = std::max<int>(longest, code.PtLen[static_cast<std::size_t>(t)]);
        for (int t = 0; t < 3; ++t) {
            const int l = code.PtSingle == t ? 0 : code.PtLen[static_cast<std::size_t>(t)] ? code.PtLen[static_cast<std::size_t>(t)] : longest + 1;
            cost[t] = l + TokenExtraBits(t);
        }
        trial.CharLen = code.CharLen;
        Tokenize(trial.CharLen.data(), cost, trial.Tokens);
        std::uint64_t b = 0;
        ChoosePtCode(trial, tune, b);
        if (b >= bits) break;
        bits = b;
        code.Tokens.swap(trial.Tokens);
        code.PtLen = trial.PtLen;
        code.PtSingle = trial.PtSingle;
    }
    return bits;
}

// Chooses the tables for a block with the counts `h`.
void ChooseBlockCode(const Hist& h, int tune, BlockCode& code) {
    code.HeaderBits = 16;
    code.DataBits = h.Extra;

    // Joint lengths only where the character table's entries are a tenth of
    // the block's character bits or more (elsewhere they gained nothing
    // measurable, for a tenth more time).
    bool joint = false;

    // Character table.
    int used = 0;
    const int one = OnlyUsed(h.Ch.data(), kChars, &used);
    if (used < 2) {
        code.CharSingle = one < 0 ? 0 : one;
        code.CharLen.fill(0);
        code.PtLen.fill(0);
        code.PtSingle = 0;
        code.Tokens.clear();
        code.HeaderBits += 28;
    } else {
        code.CharSingle = -1;
        const int longest = CodeLengths(h.Ch.data(), kChars, kMaxBits, code.CharLen.data());
        auto dataBits = [&](const std::uint8_t* l) {
            std::uint64_t b = 0;
            for (int s = 0; s < kChars; ++s) b += static_cast<std::uint64_t>(h.Ch[static_cast<std::size_t>(s)]) * l[s];
            return b;
        };
        const int limits = std::min(tune, kTuneLimits);
        std::uint64_t best = dataBits(code.CharLen.data()) + CharTableBits(code, limits);
        if (tune) {
            BlockCode trial;
            const int lowest = std::max(SmallestLimit(used), longest - 6);
            for (int limit = longest - 1; limit >= lowest; --limit) {
                CodeLengths(h.Ch.data(), kChars, limit, trial.CharLen.data());
                const std::uint64_t b = dataBits(trial.CharLen.data()) + CharTableBits(trial, limits);
                if (b < best) {
                    best = b;
                    code.CharLen = trial.CharLen;
                    code.PtLen = trial.PtLen;
                    code.PtSingle = trial.PtSingle;
                    code.Tokens.swap(trial.Tokens);
                }
            }
        }
        joint = tune >= kTuneJoint && 10 * (best - dataBits(code.CharLen.data())) >= best;
        if (joint) {
            // The pt code for these lengths chosen so too; then lengths
            // chosen with what their entries cost under the pt code (a length
            // without a pt code priced above the longest), again under the pt
            // code they lead to, while that pays.
            BlockCode trial = code;
            const std::uint64_t again = dataBits(trial.CharLen.data()) + CharTableBits(trial, kTuneJoint);
            if (again < best) {
                best = again;
                code.PtLen = trial.PtLen;
                code.PtSingle = trial.PtSingle;
                code.Tokens.swap(trial.Tokens);
            }
            for (int round = 0; round < 4; ++round) {
                std::uint32_t entry[kMaxBits + 1] = {};
                int ptLongest = 0;
                for (std::uint8_t l : code.PtLen) ptLongest = std::max<int>(ptLongest, l);
                for (int l = 1; l <= kMaxBits; ++l) {
                    const int t = l + 2;
                    entry[l] = static_cast<std::uint32_t>(code.PtSingle == t ? 0 : code.PtLen[static_cast<std::size_t>(t)] ? code.PtLen[static_cast<std::size_t>(t)] : ptLongest + 2);
                }
                // Codes far longer than Huffman's do not pay for their entries.
                if (JointLengths(h.Ch.data(), kChars, entry, std::min(kMaxBits, longest + 2), trial.CharLen.data()) == std::numeric_limits<std::uint64_t>::max()) break;
                const std::uint64_t b = dataBits(trial.CharLen.data()) + CharTableBits(trial, kTuneJoint);
                if (b >= best) break;
                best = b;
                code.CharLen = trial.CharLen;
                code.PtLen = trial.PtLen;
                code.PtSingle = trial.PtSingle;
                code.Tokens.swap(trial.Tokens);
            }
        }
        code.HeaderBits += best;  // data bits of the characters included
    }

    // Distance table.
    const int oneClass = OnlyUsed(h.Di.data(), kClasses, &used);
    code.DistLen.fill(0);
    if (used < 2) {
        code.DistSingle = oneClass;
        code.HeaderBits += 8;
    } else {
        code.DistSingle = -1;
        std::uint8_t len[kClasses];
        const int longest = CodeLengths(h.Di.data(), kClasses, kMaxBits, len);
        auto cost = [&](const std::uint8_t* l) {
            std::uint64_t b = SmallTableBits(l, kClasses, 4, -1);
            for (int k = 0; k < kClasses; ++k) b += static_cast<std::uint64_t>(h.Di[static_cast<std::size_t>(k)]) * l[k];
            return b;
        };
        std::copy(len, len + kClasses, code.DistLen.begin());
        std::uint64_t best = cost(len);
        if (tune) {
            for (int limit = longest - 1; limit >= SmallestLimit(used); --limit) {
                CodeLengths(h.Di.data(), kClasses, limit, len);
                const std::uint64_t b = cost(len);
                if (b < best) {
                    best = b;
                    std::copy(len, len + kClasses, code.DistLen.begin());
                }
            }
            std::uint32_t entry[kMaxBits + 1] = {};
            for (int l = 1; l <= kMaxBits; ++l) entry[l] = static_cast<std::uint32_t>(SmallLengthBits(l));
            if (joint && JointLengths(h.Di.data(), kClasses, entry, kMaxBits, len) != std::numeric_limits<std::uint64_t>::max()) {
                const std::uint64_t b = cost(len);
                if (b < best) {
                    best = b;
                    std::copy(len, len + kClasses, code.DistLen.begin());
                }
            }
        }
        code.HeaderBits += best;
    }
    // Move the data bits out of the header count: the characters' and the
    // classes' bits were added above with their tables.
    std::uint64_t data = 0;
    for (int s = 0; s < kChars; ++s) data += static_cast<std::uint64_t>(h.Ch[static_cast<std::size_t>(s)]) * code.CharLen[static_cast<std::size_t>(s)];
    for (int k = 0; k < kClasses; ++k) data += static_cast<std::uint64_t>(h.Di[static_cast<std::size_t>(k)]) * code.DistLen[static_cast<std::size_t>(k)];
    code.HeaderBits -= data;
    code.DataBits += data;
}

std::uint64_t BlockBits(const Hist& h, int tune) {
    BlockCode code;
    ChooseBlockCode(h, tune, code);
    return code.Total();
}

// --- Bit output ------------------------------------------------------------

class BitWriter {
public:
    // Appends the low n bits of v (n <= 32), most significant first.
    void Put(int n, std::uint32_t v) {
        if (n == 0) return;
        acc_ = (acc_ << n) | (v & ((1ull << n) - 1));
        pending_ += n;
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
        }
    }
    void Append(const BitWriter& other) {
        for (std::uint8_t b : other.bytes_) Put(8, b);
        Put(other.pending_, static_cast<std::uint32_t>(other.acc_ & ((1ull << other.pending_) - 1)));
    }
    Bytes Finish() {
        if (pending_) Put(8 - pending_, 0);
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
    std::uint64_t acc_ = 0;
    int pending_ = 0;
};

void PutSmallTable(BitWriter& w, const std::uint8_t* len, int n, int countBits, int zeroField) {
    while (n > 0 && len[n - 1] == 0) --n;
    w.Put(countBits, static_cast<std::uint32_t>(n));
    int i = 0;
    while (i < n) {
        const int l = len[i++];
        if (l <= 6) w.Put(3, static_cast<std::uint32_t>(l));
        else w.Put(l - 3, (1u << (l - 3)) - 2);
        if (i == zeroField) {
            int z = 0;
            while (i < 6 && len[i] == 0) {
                ++i;
                ++z;
            }
            w.Put(2, static_cast<std::uint32_t>(z));
        }
    }
}

// What the segments wrote, summed up in SqueezeStats.
struct Written {
    std::vector<std::uint32_t> BlockSymbols;
    std::array<std::uint32_t, kClasses> ClassUses{};
    std::uint32_t LongestCode = 0;
    std::uint32_t OneSymbolTables = 0;
    std::uint64_t HeaderBits = 0, DataBits = 0;
};

void WriteBlock(BitWriter& w, const Sym* syms, std::size_t count, const BlockCode& code, Written& note) {
    note.BlockSymbols.push_back(static_cast<std::uint32_t>(count));
    note.HeaderBits += code.HeaderBits;
    note.DataBits += code.DataBits;
    for (std::uint8_t l : code.CharLen) note.LongestCode = std::max<std::uint32_t>(note.LongestCode, l);
    for (std::uint8_t l : code.PtLen) note.LongestCode = std::max<std::uint32_t>(note.LongestCode, l);
    for (std::uint8_t l : code.DistLen) note.LongestCode = std::max<std::uint32_t>(note.LongestCode, l);
    w.Put(16, static_cast<std::uint32_t>(count));
    std::uint16_t charCode[kChars] = {};
    if (code.CharSingle >= 0) {
        note.OneSymbolTables += 2;
        w.Put(5, 0);
        w.Put(5, 0);
        w.Put(9, 0);
        w.Put(9, static_cast<std::uint32_t>(code.CharSingle));
    } else {
        std::uint16_t ptCode[kPtSymbols] = {};
        if (code.PtSingle >= 0) {
            ++note.OneSymbolTables;
            w.Put(5, 0);
            w.Put(5, static_cast<std::uint32_t>(code.PtSingle));
        } else {
            PutSmallTable(w, code.PtLen.data(), kPtSymbols, 5, 3);
            AssignCodes(code.PtLen.data(), kPtSymbols, ptCode);
        }
        int n = kChars;
        while (n > 0 && code.CharLen[static_cast<std::size_t>(n - 1)] == 0) --n;
        w.Put(9, static_cast<std::uint32_t>(n));
        for (const Token& t : code.Tokens) {
            w.Put(code.PtLen[t.Sym], ptCode[t.Sym]);
            w.Put(TokenExtraBits(t.Sym), t.Extra);
        }
        AssignCodes(code.CharLen.data(), kChars, charCode);
    }
    std::uint16_t distCode[kClasses] = {};
    if (code.DistSingle >= 0 || std::all_of(code.DistLen.begin(), code.DistLen.end(), [](std::uint8_t l) { return l == 0; })) {
        ++note.OneSymbolTables;
        w.Put(4, 0);
        w.Put(4, static_cast<std::uint32_t>(code.DistSingle < 0 ? 0 : code.DistSingle));
    } else {
        PutSmallTable(w, code.DistLen.data(), kClasses, 4, -1);
        AssignCodes(code.DistLen.data(), kClasses, distCode);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Sym& s = syms[i];
        w.Put(code.CharLen[s.Code], charCode[s.Code]);
        if (s.Code >= 256) {
            const int k = ClassOf(s.Dist);
            ++note.ClassUses[static_cast<std::size_t>(k)];
            w.Put(code.DistLen[static_cast<std::size_t>(k)], distCode[k]);
            const int e = ExtraBits(k);
            w.Put(e, s.Dist & ((1u << e) - 1));
        }
    }
}

// --- Matches ---------------------------------------------------------------

// How far a and b agree, counting on from `len` (where they agree so far) up
// to `limit`; eight bytes a step where the byte order allows.
inline std::uint32_t Agree(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t len, std::uint32_t limit) {
    if constexpr (std::endian::native == std::endian::little) {
        while (len + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) return len + static_cast<std::uint32_t>(std::countr_zero(x ^ y) >> 3);
            len += 8;
        }
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// For every position of a segment, the longest match found in each distance
// class that has one of at least 3 bytes.
struct MatchTable {
    std::vector<std::uint32_t> First;  // per position: index of its first entry; one more at the end
    std::vector<std::uint16_t> Classes;  // per position: bit k set when class k has an entry
    std::vector<std::uint16_t> Longest;  // per position: the longest entry
    struct Entry {
        std::uint16_t Len;
        std::uint16_t Dist;  // distance - 1
    };
    std::vector<Entry> Entries;  // per position in class order
};

// A binary-tree finder: for each 3-byte hash, the window's strings in a
// binary search tree ordered by their bytes, newest at the root (each node's
// subtrees hold only older strings). Inserting a position walks from the root
// along the path its string takes. The walk meets every string that no newer
// string separates from it in that order, so it meets, for every length, the
// nearest string that agrees that far: a class's longest match is missed only
// where a nearer class has one at least as long. On the way the longest
// agreement of every distance class is noted.
class TreeFinder {
public:
    // `depth`: the most nodes a walk visits; kWindow or more walks the whole
    // path (the tree never holds more strings than the window).
    explicit TreeFinder(int depth) : head_(kHashSize, kNone), pair_(2 * kSlots, kNone), depth_(depth) {}

    // Inserts position `i` of `data` (size n); when `best` is given, fills it
    // with the longest agreement per class (0: none) and `dist` with its
    // distance - 1.
    void Insert(const std::uint8_t* data, std::uint32_t n, std::uint32_t i, std::uint16_t* best, std::uint16_t* dist) {
        if (best) std::fill(best, best + kClasses, 0);
        const std::uint32_t limit = std::min<std::uint32_t>(kMaxMatch, n - i);
        if (limit < kMinMatch) return;
        const std::uint8_t* s = data + i;
        const std::uint32_t h = Hash(s);
        std::uint32_t cur = head_[h];
        head_[h] = i;
        std::uint32_t* lessSlot = &pair_[2 * (i & kSlotMask)];
        std::uint32_t* moreSlot = lessSlot + 1;
        std::uint32_t lessLen = 0, moreLen = 0;
        // Near the end of the input the strings are cut short and the tree's
        // order can no longer be trusted to give a common prefix: there every
        // agreement is measured from the first byte.
        const bool exact = limit < kMaxMatch;
        for (int depth = depth_;; --depth) {
            if (cur == kNone || i - cur > kWindow || depth == 0) {
                *lessSlot = *moreSlot = kNone;
                return;
            }
            const std::uint8_t* t = data + cur;
            const std::uint32_t len = Agree(t, s, exact ? 0 : std::min(lessLen, moreLen), limit);
            if (best) {
                const int k = ClassOf(i - cur - 1);
                if (len > best[k]) {
                    best[k] = static_cast<std::uint16_t>(len);
                    dist[k] = static_cast<std::uint16_t>(i - cur - 1);
                }
            }
            std::uint32_t* node = &pair_[2 * (cur & kSlotMask)];
            if (len == limit) {
                // The same string: it leaves the tree, its children stay.
                *lessSlot = node[0];
                *moreSlot = node[1];
                return;
            }
            if (t[len] < s[len]) {
                *lessSlot = cur;
                lessSlot = node + 1;
                lessLen = len;
                cur = node[1];
            } else {
                *moreSlot = cur;
                moreSlot = node;
                moreLen = len;
                cur = node[0];
            }
        }
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr int kHashBits = 16;
    static constexpr std::uint32_t kHashSize = 1u << kHashBits;
    static constexpr std::uint32_t kSlots = 2 * kWindow;  // more than the window, so no live slot is reused
    static constexpr std::uint32_t kSlotMask = kSlots - 1;

    static std::uint32_t Hash(const std::uint8_t* s) {
        const std::uint32_t v = static_cast<std::uint32_t>(s[0]) << 16 | static_cast<std::uint32_t>(s[1]) << 8 | s[2];
        return (v * 0x9E3779B1u) >> (32 - kHashBits);
    }

    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> pair_;  // per slot: the less and the more child
    int depth_;
};

// Finds the matches of positions [begin, end) of `input`: with `warm`, a new
// finder is first given the window before `begin`; else `finder` has taken
// every position up to `begin`.
void FindMatches(ByteView input, std::size_t begin, std::size_t end, TreeFinder& finder, bool warm, MatchTable& table) {
    const std::uint8_t* data = input.data();
    const auto n = static_cast<std::uint32_t>(input.size());
    if (warm) {
        for (std::size_t i = begin > kWindow ? begin - kWindow : 0; i < begin; ++i)
            finder.Insert(data, n, static_cast<std::uint32_t>(i), nullptr, nullptr);
    }
    const std::size_t count = end - begin;
    table.First.assign(count + 1, 0);
    table.Classes.assign(count, 0);
    table.Longest.assign(count, 0);
    table.Entries.clear();
    table.Entries.reserve(count * 3);
    std::uint16_t best[kClasses], dist[kClasses];
    for (std::size_t i = begin; i < end; ++i) {
        finder.Insert(data, n, static_cast<std::uint32_t>(i), best, dist);
        // The nearest distances are tried one by one as well: cheap, and the
        // tree meets only some of them.
        const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, input.size() - i));
        for (std::uint32_t d = 1; d <= 8 && d <= i && limit >= kMinMatch; ++d) {
            const int k = ClassOf(d - 1);
            if (best[k] == limit) continue;
            const std::uint8_t* s = data + i;
            const std::uint32_t len = Agree(s - d, s, 0, limit);
            if (len > best[k]) {
                best[k] = static_cast<std::uint16_t>(len);
                dist[k] = static_cast<std::uint16_t>(d - 1);
            }
        }
        const std::size_t at = i - begin;
        table.First[at] = static_cast<std::uint32_t>(table.Entries.size());
        std::uint16_t mask = 0;
        for (int k = 0; k < kClasses; ++k) {
            if (best[k] >= kMinMatch) {
                table.Longest[at] = std::max(table.Longest[at], best[k]);
                mask = static_cast<std::uint16_t>(mask | (1u << k));
                table.Entries.push_back({best[k], dist[k]});
            }
        }
        table.Classes[at] = mask;
    }
    table.First[count] = static_cast<std::uint32_t>(table.Entries.size());
}

// --- Parsing ---------------------------------------------------------------

// Bits of each symbol under a block's codes. A symbol without a code is
// priced above the longest one, so that a parse takes it up only where it
// clearly pays.
struct CostModel {
    std::array<float, kChars> Char{};
    std::array<float, kClasses> Dist{};  // with the bits below the top one
    std::array<std::uint8_t, kClasses> Order{};  // classes from the cheapest
    // The places in Order of the classes of a set: of classes 0-6 by the
    // set's low seven bits, of classes 7-13 by the next seven.
    std::array<std::uint16_t, 128> RanksLow{}, RanksHigh{};
};

void ModelFrom(const Hist& h, CostModel& m, float share = 0, bool exact = false) {
    // A symbol that occurs is priced at its information content under the
    // counts, log2(total / count): closer to what the next parse's codes
    // will give than the whole bits of this parse's code (with `exact`, at
    // its code's length, the length limits tuned). One without a code is
    // priced above the longest code. `share` bits of table entry are added
    // to a match length's price and half as many to a distance class's,
    // spread over its uses: a parse then leaves out lengths and classes that
    // are used once or twice where that pays for their entries.
    BlockCode code;
    ChooseBlockCode(h, exact ? kTuneLimits : kTuneNone, code);
    double chars = 0, classes = 0;
    for (std::uint32_t c : h.Ch) chars += c;
    for (std::uint32_t c : h.Di) classes += c;
    int longest = 0;
    for (std::uint8_t l : code.CharLen) longest = std::max<int>(longest, l);
    const float charMissing = static_cast<float>(std::max(longest, 8) + 2);
    for (int s = 0; s < kChars; ++s) {
        const std::size_t u = static_cast<std::size_t>(s);
        if (code.CharSingle == s) m.Char[u] = 0;
        else if (exact && code.CharLen[u]) m.Char[u] = code.CharLen[u];
        else m.Char[u] = h.Ch[u] ? static_cast<float>(std::log2(chars / h.Ch[u])) : charMissing;
        if (s >= 256 && share > 0) m.Char[u] += h.Ch[u] ? share / static_cast<float>(h.Ch[u]) : share;
    }
    longest = 0;
    for (std::uint8_t l : code.DistLen) longest = std::max<int>(longest, l);
    const float distMissing = static_cast<float>(std::max(longest, 3) + 2);
    for (int k = 0; k < kClasses; ++k) {
        const std::size_t u = static_cast<std::size_t>(k);
        float c = exact && code.DistLen[u] ? code.DistLen[u] : h.Di[u] ? static_cast<float>(std::log2(classes / h.Di[u])) : distMissing;
        if (code.DistSingle == k) c = 0;
        if (share > 0) c += h.Di[u] ? 0.5f * share / static_cast<float>(h.Di[u]) : 0.5f * share;
        m.Dist[u] = c + static_cast<float>(ExtraBits(k));
        m.Order[u] = static_cast<std::uint8_t>(k);
    }
    std::stable_sort(m.Order.begin(), m.Order.end(), [&](std::uint8_t a, std::uint8_t b) { return m.Dist[a] < m.Dist[b]; });
    std::array<int, kClasses> rank{};
    for (int r = 0; r < kClasses; ++r) rank[m.Order[static_cast<std::size_t>(r)]] = r;
    for (unsigned set = 0; set < 128; ++set) {
        std::uint16_t low = 0, high = 0;
        for (int k = 0; k < 7; ++k) {
            if (!(set >> k & 1)) continue;
            low = static_cast<std::uint16_t>(low | 1u << rank[static_cast<std::size_t>(k)]);
            high = static_cast<std::uint16_t>(high | 1u << rank[static_cast<std::size_t>(k + 7)]);
        }
        m.RanksLow[set] = low;
        m.RanksHigh[set] = high;
    }
}

// How many of the bits below bit k are set in `mask` (a table: the build
// does not assume a population-count instruction).
constexpr std::array<std::uint8_t, 256> kBitCounts = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(std::popcount(v));
    return t;
}();
inline int BitsBelow(std::uint16_t mask, int k) {
    const unsigned below = mask & ((1u << k) - 1);
    return kBitCounts[below & 0xFF] + kBitCounts[below >> 8];
}

struct ParseScratch {
    std::vector<float> Price;
    // Per position: the last symbol of its cheapest path, its length in the
    // low 16 bits and its distance - 1 in the high (one word, so that the
    // loop over a match's lengths works on lanes of one width).
    std::vector<std::uint32_t> Step;
};

// A stretch of bytes priced under one model: from Begin (an offset in the
// segment) up to the next stretch's Begin.
struct Pricing {
    std::size_t Begin;
    const CostModel* Model;
};

// Offers every length of (covered, len] from one distance at `price`:
// where base + length cost is below what a position has, it takes that
// price and the step. Written without branches so that it runs on vector
// lanes; the same comparisons as one at a time.
inline void OfferLengths(float* price, std::uint32_t* step, const float* lc, float base, std::uint32_t covered,
                         std::uint32_t len, std::uint32_t tag) {
    for (std::size_t l = covered + 1; l <= len; ++l) {
        const float c = base + lc[l];
        const float old = price[l];
        const std::uint32_t take = 0u - static_cast<std::uint32_t>(c < old);
        price[l] = c < old ? c : old;
        step[l] = (step[l] & ~take) | ((tag | static_cast<std::uint32_t>(l)) & take);
    }
}

// The cheapest parse of the segment's bytes [from, to) (offsets in the
// segment), each symbol priced under the model of the stretch it starts in
// (`pricing`, in order, the first starting at or before `from`); matches are
// cut at `to`.
void OptimalParse(const std::uint8_t* seg, const MatchTable& mt, std::size_t from, std::size_t to,
                  const std::vector<Pricing>& pricing, ParseScratch& s, std::vector<Sym>& out) {
    const std::size_t n = to - from;
    s.Price.assign(n + 1, std::numeric_limits<float>::infinity());
    s.Step.assign(n + 1, 0);
    float* price = s.Price.data();
    std::uint32_t* step = s.Step.data();
    price[0] = 0;
    std::size_t stretch = 0;
    while (stretch + 1 < pricing.size() && pricing[stretch + 1].Begin <= from) ++stretch;
    std::size_t switchAt = stretch + 1 < pricing.size() ? pricing[stretch + 1].Begin - from : n;
    const CostModel* model = pricing[stretch].Model;
    for (std::size_t i = 0; i < n; ++i) {
        while (i >= switchAt) {
            ++stretch;
            model = pricing[stretch].Model;
            switchAt = stretch + 1 < pricing.size() ? pricing[stretch + 1].Begin - from : n;
        }
        const CostModel& m = *model;
        const float p = price[i];
        const float lit = p + m.Char[seg[from + i]];
        if (lit < price[i + 1]) {
            price[i + 1] = lit;
            step[i + 1] = 1;
        }
        const std::uint16_t mask = mt.Classes[from + i];
        if (!mask) continue;
        const MatchTable::Entry* e = mt.Entries.data() + mt.First[from + i];
        const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::size_t>(n - i, kMaxMatch));
        std::uint32_t covered = kMinMatch - 1;
        // Where a long match starts (runs of one byte, repeated tables) the
        // shorter lengths are left to the positions inside it: each class
        // offers only its longest, which keeps a run's cost per byte flat.
        const bool longOnly = mt.Longest[from + i] >= kLongMatch && room >= kLongMatch;
        if (longOnly) covered = kLongMatch - 1;
        // No class reaches past the longest entry: once that is covered the
        // rest offer nothing.
        const std::uint32_t reach = std::min<std::uint32_t>(mt.Longest[from + i], room);
        // The classes present, cheapest first, by their places in the
        // model's order.
        std::uint32_t ranks = m.RanksLow[mask & 0x7F] | m.RanksHigh[mask >> 7];
        const float* lc = m.Char.data() + 253;
        for (; ranks; ranks &= ranks - 1) {
            const int r = std::countr_zero(ranks);
            const int k = m.Order[static_cast<std::size_t>(r)];
            const MatchTable::Entry& x = e[BitsBelow(mask, k)];
            const std::uint32_t len = std::min<std::uint32_t>(x.Len, room);
            if (len <= covered) continue;
            const float base = p + m.Dist[static_cast<std::size_t>(k)];
            const std::uint32_t tag = static_cast<std::uint32_t>(x.Dist) << 16;
            if (longOnly) {
                const float c = base + lc[len];
                if (c < price[i + len]) {
                    price[i + len] = c;
                    step[i + len] = tag | len;
                }
                continue;
            }
            OfferLengths(price + i, step + i, lc, base, covered, len, tag);
            covered = len;
            if (covered >= reach) break;
        }
    }
    const std::size_t start = out.size();
    for (std::size_t j = n; j > 0;) {
        const unsigned l = step[j] & 0xFFFF;
        if (l == 1) out.push_back({seg[from + j - 1], 0});
        else out.push_back({static_cast<std::uint16_t>(l + 253), static_cast<std::uint16_t>(step[j] >> 16)});
        j -= l;
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

// The longest match at every position, else a literal: the first parse's
// statistics.
void GreedyParse(const std::uint8_t* seg, const MatchTable& mt, std::size_t n, std::vector<Sym>& out) {
    for (std::size_t i = 0; i < n;) {
        const std::uint16_t mask = mt.Classes[i];
        std::uint32_t bestLen = 0;
        std::uint16_t bestDist = 0;
        const MatchTable::Entry* e = mt.Entries.data() + mt.First[i];
        for (int j = 0, c = BitsBelow(mask, kClasses); j < c; ++j) {
            if (e[j].Len > bestLen) {
                bestLen = e[j].Len;
                bestDist = e[j].Dist;
            }
        }
        bestLen = std::min<std::uint32_t>(bestLen, static_cast<std::uint32_t>(n - i));
        if (bestLen >= kMinMatch) {
            out.push_back({static_cast<std::uint16_t>(bestLen + 253), bestDist});
            i += bestLen;
        } else {
            out.push_back({seg[i], 0});
            ++i;
        }
    }
}

Hist CountRange(const std::vector<Sym>& p, std::size_t a, std::size_t b) {
    Hist h;
    h.Add(p.data() + a, p.data() + b);
    return h;
}

// --- Blocks ----------------------------------------------------------------

struct Options {
    int Iterations;
    int Rounds;
    bool Split;
    int Tune;  // kTuneNone ..
    int Depth;
    std::size_t MinBlock, MaxBlock;
    // The first parse's counts: a greedy parse's, or (Start 1) literals only.
    int Start = 0;
    // Bits of table entry charged to a match length or distance class, spread
    // over its uses in the parse before (see ModelFrom).
    float Share = 0;
    // Prices from the code lengths (length limits tuned), not the counts.
    bool Exact = false;
    // How the parses of a segment are weighed against each other: by the
    // bits of plain codes, or (for small inputs) of tables chosen so.
    int Weigh = kTuneNone;
};

// The worker threads of one squeeze, started when first needed and kept
// until it ends: a thread takes longer to start and join than many of the
// jobs handed to it. ForEach runs job(0) .. job(count - 1) on them and on
// the calling thread; which thread runs a job changes nothing but the time.
class Workers {
public:
    explicit Workers(int threads) : threads_(std::max(threads, 1)) {
#ifdef MODFUSE_SINGLE_THREAD
        threads_ = 1;
#endif
    }
    ~Workers() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int Threads() const { return threads_; }

    template <typename Job>
    void ForEach(std::size_t count, const Job& job) {
        if (count < 2 || inBatch_ || threads_ < 2) {
            for (std::size_t j = 0; j < count; ++j) job(j);
            return;
        }
        Start(std::min<std::size_t>(count, static_cast<std::size_t>(threads_)) - 1);
        if (helpers_.empty()) {
            for (std::size_t j = 0; j < count; ++j) job(j);
            return;
        }
        const std::function<void(std::size_t)> run = [&job](std::size_t j) { job(j); };
        {
            const std::lock_guard<std::mutex> hold(lock_);
            job_ = &run;
            count_ = count;
            next_.store(0);
            busy_ = helpers_.size();
            ++batch_;
            inBatch_ = true;
        }
        wake_.notify_all();
        // The helpers hold `run` until they are through: wait for them even
        // when a job here fails.
        struct Finish {
            Workers& w;
            ~Finish() {
                std::unique_lock<std::mutex> hold(w.lock_);
                w.done_.wait(hold, [this] { return w.busy_ == 0; });
                w.job_ = nullptr;
                w.inBatch_ = false;
            }
        } finish{*this};
        Work();
    }

private:
    // Up to `helpers` helper threads, each waiting for the next batch; one
    // that cannot start leaves its jobs to the others.
    void Start(std::size_t helpers) {
        const std::uint64_t last = batch_;  // only this thread changes it
        try {
            while (helpers_.size() < helpers) helpers_.emplace_back([this, last] { Loop(last); });
        } catch (const std::system_error&) {
        }
    }
    void Work() {
        for (std::size_t j; (j = next_.fetch_add(1)) < count_;) (*job_)(j);
    }
    void Loop(std::uint64_t seen) {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return stop_ || batch_ != seen; });
                if (stop_) return;
                seen = batch_;
            }
            Work();
            const std::lock_guard<std::mutex> hold(lock_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    int threads_;
    std::vector<std::thread> helpers_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;  // the batch's jobs
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;     // helpers not yet through the batch
    std::uint64_t batch_ = 0;  // counts the batches handed out
    bool inBatch_ = false;     // a ForEach called from a job runs its jobs itself
    bool stop_ = false;
};

// Cuts a parse into blocks where that pays (cost without table tuning).
// Cut points lie on multiples of a grain of symbols, where the running counts
// are kept; the grain grows with the parse so that the counts stay within a
// few megabytes.
class Splitter {
public:
    using Memo = std::unordered_map<std::uint64_t, std::uint64_t>;  // bits by (a << 32 | b)

    // Room for the running counts, kept by the caller from splitter to
    // splitter so that its pages are touched once (and first by the
    // threads that fill them).
    struct Room {
        std::unique_ptr<std::uint32_t[]> Data;
        std::size_t Size = 0;
    };

    // `workers`: the threads that may split pieces side by side.
    Splitter(const std::vector<Sym>& parse, const Options& o, Workers& workers, Room& room)
        : parse_(parse), o_(o), workers_(workers) {
        const std::size_t n = parse.size();
        grain_ = std::max<std::size_t>(1, std::min<std::size_t>({32, o.MinBlock, o.MaxBlock / 4}));
        grain_ = std::max(grain_, (n + kMostPoints - 1) / kMostPoints);
        points_ = n / grain_ + 2;
        // The room grows to twice what is asked (at most the most rows there
        // can be), so that the next parse, a little longer, finds it big
        // enough.
        if (room.Size < points_ * kStride) {
            room.Size = std::min(2 * points_, kMostPoints + 2) * kStride;
            room.Data.reset(new std::uint32_t[room.Size]);
        }
        prefix_ = room.Data.get();
        // Rows 1 .. points_ - 1 in runs, side by side: each run counts from
        // zero at its start, and then the runs before it are added in.
        const std::size_t rows = points_ - 1;
        const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(workers.Threads()), rows / 256));
        auto first = [&](std::size_t r) { return 1 + rows * r / runs; };
        std::fill_n(prefix_, kStride, 0u);
        workers.ForEach(runs, [&](std::size_t r) {
            std::uint32_t* row = prefix_ + (first(r) - 1) * kStride;
            if (r > 0) row = nullptr;  // a run after the first starts from zero
            for (std::size_t c = first(r); c < first(r + 1); ++c) {
                std::uint32_t* next = prefix_ + c * kStride;
                if (row) std::copy(row, row + kStride, next);
                else std::fill_n(next, kStride, 0u);
                AddCounts(std::min(n, (c - 1) * grain_), std::min(n, c * grain_), next);
                row = next;
            }
        });
        if (runs > 1) {
            // What every run before a run counted, from the run's own end.
            std::vector<std::uint32_t> base((runs - 1) * kStride);
            const std::uint32_t* end0 = prefix_ + (first(1) - 1) * kStride;
            std::copy(end0, end0 + kStride, base.begin());
            for (std::size_t r = 2; r < runs; ++r) {
                const std::uint32_t* end = prefix_ + (first(r) - 1) * kStride;
                for (std::size_t i = 0; i < kStride; ++i) base[(r - 1) * kStride + i] = base[(r - 2) * kStride + i] + end[i];
            }
            workers.ForEach(runs - 1, [&](std::size_t j) {
                const std::uint32_t* add = base.data() + j * kStride;
                for (std::size_t c = first(j + 1); c < first(j + 2); ++c) {
                    std::uint32_t* row = prefix_ + c * kStride;
                    for (std::size_t i = 0; i < kStride; ++i) row[i] += add[i];
                }
            });
        }
    }

    // Block ends (symbol indices) in order; the last is the parse's size.
    // A parse longer than two blocks is first cut into as few equal pieces
    // as the cap allows, each split on its own, side by side, and the
    // boundaries between them then refined (pricing an over-long stretch as
    // one block would mislead the cuts, and cost much).
    std::vector<std::size_t> Split() {
        const std::size_t n = parse_.size();
        const std::size_t pieces = (n + o_.MaxBlock - 1) / o_.MaxBlock;
        std::vector<std::size_t> ends;
        if (pieces <= 2) {
            // Up to two blocks' worth: the first cut leaves both sides within
            // the cap, so the whole is split as one.
            Memo memo;
            if (n) Range(0, n, ends, memo);
        } else {
            std::vector<std::vector<std::size_t>> parts(pieces);
            workers_.ForEach(pieces, [&](std::size_t p) {
                Memo memo;
                Range(n * p / pieces, n * (p + 1) / pieces, parts[p], memo);
            });
            for (const std::vector<std::size_t>& part : parts) ends.insert(ends.end(), part.begin(), part.end());
        }
        if (pieces > 1) Refine(ends);
        return ends;
    }

    // Two passes over the boundaries of `ends` (blocks of at most MaxBlock
    // symbols): each pair of neighbouring blocks is split again as one
    // stretch, which may move their boundary or drop it, where that pays;
    // first the pairs that begin at an even block, then those at an odd one
    // (the pairs of a pass are disjoint, so they are done side by side).
    void Refine(std::vector<std::size_t>& ends) {
        if (ends.size() < 2) return;
        for (std::size_t first = 0; first < 2; ++first) {
            std::vector<std::size_t> starts{0};
            starts.insert(starts.end(), ends.begin(), ends.end() - 1);
            const std::size_t blocks = ends.size();
            const std::size_t pairs = blocks > first ? (blocks - first) / 2 : 0;
            std::vector<std::vector<std::size_t>> parts(pairs);
            workers_.ForEach(pairs, [&](std::size_t p) {
                const std::size_t j = first + 2 * p;  // the pair's first block
                const std::size_t a = starts[j], mid = ends[j], b = ends[j + 1];
                std::vector<std::size_t>& piece = parts[p];
                Memo memo;
                Range(a, b, piece, memo);
                std::uint64_t bits = 0;
                for (std::size_t q = 0, from = a; q < piece.size(); from = piece[q++]) bits += Bits(from, piece[q], memo);
                if (bits >= Bits(a, mid, memo) + Bits(mid, b, memo)) piece.assign({mid, b});
            });
            std::vector<std::size_t> out;
            for (std::size_t j = 0; j < blocks;) {
                if (j >= first && (j - first) / 2 < pairs && (j - first) % 2 == 0) {
                    const std::vector<std::size_t>& piece = parts[(j - first) / 2];
                    out.insert(out.end(), piece.begin(), piece.end());
                    j += 2;
                } else {
                    out.push_back(ends[j++]);
                }
            }
            ends.swap(out);
        }
    }

private:
    static constexpr std::size_t kStride = kChars + kClasses + 1;
    static constexpr std::size_t kMostPoints = 4096;

    // Adds the counts of symbols [b, e) into `row`.
    void AddCounts(std::size_t b, std::size_t e, std::uint32_t* row) const {
        for (std::size_t i = b; i < e; ++i) {
            const Sym& s = parse_[i];
            ++row[s.Code];
            if (s.Code >= 256) {
                const int k = ClassOf(s.Dist);
                ++row[kChars + k];
                row[kChars + kClasses] += static_cast<std::uint32_t>(ExtraBits(k));
            }
        }
    }
    // Running counts up to symbol `sym`.
    void Row(std::size_t sym, std::uint32_t* row) const {
        const std::size_t point = sym / grain_;
        std::copy_n(prefix_ + point * kStride, kStride, row);
        AddCounts(point * grain_, sym, row);
    }
    Hist Counts(std::size_t a, std::size_t b) const {
        Hist h;
        std::uint32_t ra[kStride], rb[kStride];
        Row(a, ra);
        Row(b, rb);
        for (int s = 0; s < kChars; ++s) h.Ch[static_cast<std::size_t>(s)] = rb[s] - ra[s];
        for (int k = 0; k < kClasses; ++k) h.Di[static_cast<std::size_t>(k)] = rb[kChars + k] - ra[kChars + k];
        h.Extra = rb[kChars + kClasses] - ra[kChars + kClasses];
        h.Count = static_cast<std::uint32_t>(b - a);
        return h;
    }
    // The bits of symbols [a, b) as one block. A split asks for many
    // stretches more than once (a cut's two sides become the next level's
    // wholes, the blocks of a refined pair their sum), so each piece of
    // work keeps its answers in its own memo (the splitter's parse never
    // changes, so no answer goes stale; one memo a job needs no lock).
    std::uint64_t Bits(std::size_t a, std::size_t b, Memo& memo) const {
        const std::uint64_t key = static_cast<std::uint64_t>(a) << 32 | b;
        const auto [it, added] = memo.try_emplace(key, 0);
        if (added) it->second = BlockBits(Counts(a, b), false);
        return it->second;
    }

    void Range(std::size_t a, std::size_t b, std::vector<std::size_t>& ends, Memo& memo) {
        const std::size_t n = b - a;
        const bool must = n > o_.MaxBlock;
        if (!must && n < 2 * o_.MinBlock) {
            ends.push_back(b);
            return;
        }
        std::size_t lo = (a + o_.MinBlock + grain_ - 1) / grain_ * grain_;
        std::size_t hi = b >= o_.MinBlock ? (b - o_.MinBlock) / grain_ * grain_ : 0;
        if (must) {
            // A cut that costs no more blocks than the size asks for: the
            // left part fits one block, the right the other pieces. (As one
            // block an over-long part looks cheaper than it can be.)
            const std::size_t pieces = (n + o_.MaxBlock - 1) / o_.MaxBlock;
            lo = std::max(lo, (b - (pieces - 1) * o_.MaxBlock + grain_ - 1) / grain_ * grain_);
            hi = std::min(hi, (a + o_.MaxBlock) / grain_ * grain_);
        }
        if (lo > hi || hi <= a || lo >= b) {
            if (!must) {
                ends.push_back(b);
                return;
            }
            lo = hi = a + (n / 2 + grain_ - 1) / grain_ * grain_;
        }
        // Coarse to fine: the best of some evenly spaced cuts, then the
        // stretch around it, until the spacing is one grain.
        constexpr std::size_t kTries = 8;
        std::size_t best = lo;
        std::uint64_t bestBits = std::numeric_limits<std::uint64_t>::max();
        std::size_t from = lo, to = hi;
        for (;;) {
            const std::size_t span = to - from;
            const std::size_t step = std::max(grain_, (span / kTries + grain_ - 1) / grain_ * grain_);
            for (std::size_t c = from; c <= to; c += step) {
                const std::uint64_t bits = Bits(a, c, memo) + Bits(c, b, memo);
                if (bits < bestBits) {
                    bestBits = bits;
                    best = c;
                }
            }
            if (step == grain_) break;
            from = best > lo + step ? best - step : lo;
            to = std::min(hi, best + step);
        }
        if (!must && bestBits >= Bits(a, b, memo)) {
            ends.push_back(b);
            return;
        }
        Range(a, best, ends, memo);
        Range(best, b, ends, memo);
    }

    const std::vector<Sym>& parse_;
    const Options& o_;
    Workers& workers_;
    std::size_t grain_ = 32;
    std::size_t points_ = 0;
    std::uint32_t* prefix_ = nullptr;  // points_ rows of kStride running counts
};

// Full blocks and the rest, as the bit-exact compressor cuts them.
std::vector<std::size_t> FixedBlocks(std::size_t n, std::size_t maxBlock) {
    std::vector<std::size_t> ends;
    for (std::size_t e = maxBlock; e < n; e += maxBlock) ends.push_back(e);
    ends.push_back(n);
    return ends;
}

// Bits of the parse cut at `ends` (tables not tuned).
std::uint64_t SplitBits(const std::vector<Sym>& p, const std::vector<std::size_t>& ends) {
    std::uint64_t bits = 0;
    std::size_t a = 0;
    for (std::size_t b : ends) {
        bits += BlockBits(CountRange(p, a, b), false);
        a = b;
    }
    return bits;
}

std::size_t Largest(const std::vector<std::size_t>& ends) {
    std::size_t most = 0, a = 0;
    for (std::size_t b : ends) {
        most = std::max(most, b - a);
        a = b;
    }
    return most;
}

// One segment of a group: its bytes, their matches and its part of the parse.
struct Segment {
    std::size_t Begin = 0, End = 0;  // offsets in the input
    MatchTable Matches;
    std::vector<Sym> Parse;
    ParseScratch Scratch;  // the parses' tables, kept from parse to parse
};

// Parses the segment (its matches found) under its own codes, parse after
// parse: the first under the codes of a greedy parse (or of literals only),
// each next one under the codes of the one before, while that pays.
void ParseSegment(ByteView input, const Options& o, Segment& s) {
    const std::size_t n = s.End - s.Begin;
    const std::uint8_t* seg = input.data() + s.Begin;
    ParseScratch& scratch = s.Scratch;
    std::vector<Sym> trial;
    s.Parse.clear();
    if (o.Start == 1) {
        for (std::size_t i = 0; i < n; ++i) s.Parse.push_back({seg[i], 0});
    } else {
        GreedyParse(seg, s.Matches, n, s.Parse);
    }
    Hist last = CountRange(s.Parse, 0, s.Parse.size());
    std::uint64_t bestBits = BlockBits(last, o.Weigh);
    CostModel model;
    const std::vector<Pricing> pricing{{0, &model}};
    for (int it = 0; it < o.Iterations; ++it) {
        ModelFrom(last, model, o.Share, o.Exact);
        trial.clear();
        OptimalParse(seg, s.Matches, 0, n, pricing, scratch, trial);
        const Hist counts = CountRange(trial, 0, trial.size());
        const std::uint64_t bits = BlockBits(counts, o.Weigh);
        if (bits >= bestBits && it > 0) break;  // settled: the codes give back the same parse
        if (bits < bestBits) {
            bestBits = bits;
            s.Parse.swap(trial);
        }
        // The same counts as the parse before give the same prices, so the
        // next parse would be this one again, and stop the loop above.
        if (counts.Same(last)) break;
        last = counts;
    }
}

// What the squeeze of a group chose, to be written.
struct GroupPlan {
    std::vector<Sym> Parse;
    std::vector<std::size_t> Ends;  // block ends in the parse
    std::vector<BlockCode> Codes;
    std::uint64_t Bits = 0;  // the group's blocks, headers and data
};

// Finds each segment's matches and parses it, side by side.
void FindAndParse(ByteView input, std::vector<Segment>& segs, const Options& o, Workers& workers) {
    // Where every walk follows its whole path, the tree a finder holds is
    // the same however long before a window it started (the window's
    // strings, ordered by their bytes, newest on top), so a position's
    // matches do not depend on it: then each thread takes a run of
    // neighbouring segments, and only the run's first warms a finder up.
    // Walks cut short leave a tree that depends on where it started: there
    // every segment's finder starts a window before it, as it always has.
    const bool carry = o.Depth >= static_cast<int>(kWindow);
    const std::size_t runs = carry ? std::min<std::size_t>(segs.size(), static_cast<std::size_t>(workers.Threads())) : segs.size();
    workers.ForEach(runs, [&](std::size_t r) {
        const std::size_t first = segs.size() * r / runs, last = segs.size() * (r + 1) / runs;
        TreeFinder finder(o.Depth);
        for (std::size_t j = first; j < last; ++j) {
            FindMatches(input, segs[j].Begin, segs[j].End, finder, j == first, segs[j].Matches);
            ParseSegment(input, o, segs[j]);
        }
    });
}

// Squeezes the segments of one group, which end where a block ends: each
// segment parsed on its own, side by side; the blocks then chosen over the
// whole group's parse, and the segments parsed again under the codes of the
// blocks their bytes lie in, side by side, while that pays. `matchesFound`:
// the segments hold their matches already (a small input squeezed from
// several starts finds them once).
void PlanGroup(ByteView input, std::vector<Segment>& segs, const Options& o, Workers& workers, Splitter::Room& counts,
               GroupPlan& plan, bool matchesFound = false) {
    if (matchesFound) workers.ForEach(segs.size(), [&](std::size_t j) { ParseSegment(input, o, segs[j]); });
    else FindAndParse(input, segs, o, workers);
    std::vector<Sym> parse;
    for (const Segment& s : segs) parse.insert(parse.end(), s.Parse.begin(), s.Parse.end());
    std::vector<std::size_t> ends;
    if (o.Split) {
        ends = Splitter(parse, o, workers, counts).Split();
    } else {
        ends = FixedBlocks(parse.size(), o.MaxBlock);
    }
    std::uint64_t bits = SplitBits(parse, ends);

    std::vector<CostModel> models;
    std::vector<std::size_t> starts;  // input offset of each block's first byte
    std::vector<Sym> next;
    for (int round = 0; o.Split && round < o.Rounds; ++round) {
        models.assign(ends.size(), CostModel());
        starts.assign(ends.size(), 0);
        std::size_t a = 0, at = segs.front().Begin;
        for (std::size_t j = 0; j < ends.size(); ++j) {
            ModelFrom(CountRange(parse, a, ends[j]), models[j], o.Share, o.Exact);
            starts[j] = at;
            for (; a < ends[j]; ++a) at += parse[a].Bytes();
        }
        workers.ForEach(segs.size(), [&](std::size_t j) {
            Segment& s = segs[j];
            std::vector<Pricing> pricing;
            for (std::size_t b = 0; b < starts.size(); ++b) {
                const bool last = b + 1 == starts.size();
                if (!last && starts[b + 1] <= s.Begin) continue;
                if (starts[b] >= s.End) break;
                pricing.push_back({starts[b] > s.Begin ? starts[b] - s.Begin : 0, &models[b]});
            }
            s.Parse.clear();
            OptimalParse(input.data() + s.Begin, s.Matches, 0, s.End - s.Begin, pricing, s.Scratch, s.Parse);
        });
        next.clear();
        for (const Segment& s : segs) next.insert(next.end(), s.Parse.begin(), s.Parse.end());
        // The old blocks' bytes on the new parse: each symbol belongs to the
        // block its first byte lies in (a block that a match swallowed whole
        // is gone).
        std::vector<std::size_t> kept;
        std::size_t b = 1;
        at = segs.front().Begin;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (b < starts.size() && at >= starts[b]) {
                if (i > 0 && (kept.empty() || kept.back() != i)) kept.push_back(i);
                while (b < starts.size() && at >= starts[b]) ++b;
            }
            at += next[i].Bytes();
        }
        kept.push_back(next.size());
        // Their boundaries then moved where that pays; blocks that grew past
        // the cap are split anew.
        Splitter splitter(next, o, workers, counts);
        if (Largest(kept) <= o.MaxBlock) splitter.Refine(kept);
        else kept = splitter.Split();
        const std::uint64_t keptBits = SplitBits(next, kept);
        if (keptBits >= bits) break;
        bits = keptBits;
        parse.swap(next);
        ends.swap(kept);
    }

    // Each block's tables chosen side by side.
    std::vector<BlockCode> codes(ends.size());
    workers.ForEach(ends.size(), [&](std::size_t j) {
        ChooseBlockCode(CountRange(parse, j ? ends[j - 1] : 0, ends[j]), o.Tune, codes[j]);
    });
    plan.Bits = 0;
    for (const BlockCode& c : codes) plan.Bits += c.Total();
    plan.Parse.swap(parse);
    plan.Ends.swap(ends);
    plan.Codes.swap(codes);
}

void WritePlan(const GroupPlan& plan, BitWriter& w, Written& note) {
    const std::vector<Sym>& parse = plan.Parse;
    const std::vector<std::size_t>& ends = plan.Ends;
    const std::vector<BlockCode>& codes = plan.Codes;
    std::size_t a = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        WriteBlock(w, parse.data() + a, ends[j] - a, codes[j], note);
        a = ends[j];
    }
}

}  // namespace

Bytes SqueezeStream(ByteView input, const SqueezeOptions& options, SqueezeStats* stats) {
    Options o;
    o.Iterations = std::max(1, options.Iterations);
    o.Rounds = std::max(0, options.BlockRounds);
    o.Split = options.SplitBlocks;
    o.Tune = !options.TuneTrees ? kTuneNone : options.JointCodes ? kTuneJoint : kTuneLimits;
    o.MaxBlock = std::clamp<std::size_t>(options.MaxBlockSymbols, 64, 65535);
    o.MinBlock = std::clamp<std::size_t>(options.MinBlockSymbols, 1, o.MaxBlock / 2);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzing build walks the same code with a shallower search, so that
    // its runs are short; every other build squeezes as the tool does.
    o.Depth = 8;
#else
    o.Depth = options.ExactMatches ? static_cast<int>(kWindow) : 48;
#endif

    const std::size_t n = input.size();
    const std::size_t segmentBytes = std::max<std::size_t>(options.SegmentBytes, 4096);
    const std::size_t segments = n == 0 ? 0 : (n + segmentBytes - 1) / segmentBytes;
    const std::size_t perGroup = std::max<std::size_t>(1, std::max(options.GroupBytes, segmentBytes) / segmentBytes);
    auto bound = [&](std::size_t s) { return n * s / segments; };

    int threads = options.Threads;
    if (threads <= 0) threads = static_cast<int>(std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads));

    Workers workers(threads);
    BitWriter out;
    Written note;
    std::vector<Segment> group;
    Splitter::Room counts;  // the splitters' running counts
    std::size_t groups = 0;
    for (std::size_t first = 0; first < segments; first += perGroup) {
        const std::size_t last = std::min(segments, first + perGroup);
        group.assign(last - first, Segment());
        for (std::size_t s = first; s < last; ++s) {
            group[s - first].Begin = bound(s);
            group[s - first].End = bound(s + 1);
        }
        GroupPlan plan;
        if (group.size() == 1 && n <= options.SmallInputBytes) {
            // A small input is squeezed from several starts, side by side, and
            // the shortest stream kept (the first of equals): where the tables
            // are a large part of the stream, which parse leads to the
            // smallest ones depends on where the passes begin.
            Segment& only = group.front();
            {
                TreeFinder finder(o.Depth);
                FindMatches(input, only.Begin, only.End, finder, true, only.Matches);
            }
            struct Start {
                int From;
                float Share;
                bool Exact;
            };
            // The ones that were best on some small picture or module.
            static constexpr Start kStarts[] = {{0, 0, false}, {0, 8, true}, {1, 0, true}};
            constexpr std::size_t kCount = sizeof kStarts / sizeof kStarts[0];
            std::vector<GroupPlan> plans(kCount);
            // Each start has its own splitter room: the others run side by
            // side, each on one thread (a batch within a batch runs in turn).
            std::vector<Splitter::Room> rooms(kCount);
            auto squeezeFrom = [&](std::size_t j) {
                Options v = o;
                v.Start = kStarts[j].From;
                v.Share = kStarts[j].Share;
                v.Exact = kStarts[j].Exact;
                if (j > 0) v.Weigh = std::min(o.Tune, kTuneLimits);  // the first as any other input
                std::vector<Segment> mine{only};
                PlanGroup(input, mine, v, workers, j == 0 ? counts : rooms[j], plans[j], true);
            };
            // The other starts only where the tables are a sixteenth of the
            // stream or more (below that they gained a few bits at most).
            squeezeFrom(0);
            std::uint64_t header = 0;
            for (const BlockCode& c : plans[0].Codes) header += c.HeaderBits;
            const std::size_t tried = 16 * header >= plans[0].Bits ? kCount : 1;
            workers.ForEach(tried - 1, [&](std::size_t j) { squeezeFrom(j + 1); });
            std::size_t best = 0;
            for (std::size_t j = 1; j < tried; ++j)
                if (plans[j].Bits < plans[best].Bits) best = j;
            plan = std::move(plans[best]);
        } else {
            PlanGroup(input, group, o, workers, counts, plan);
        }
        WritePlan(plan, out, note);
        ++groups;
    }
    if (stats) {
        *stats = SqueezeStats();
        stats->BlockSymbols = note.BlockSymbols;
        for (int k = 0; k < kClasses; ++k) stats->ClassUses[k] = note.ClassUses[static_cast<std::size_t>(k)];
        stats->LongestCode = note.LongestCode;
        stats->OneSymbolTables = note.OneSymbolTables;
        stats->HeaderBits = note.HeaderBits;
        stats->DataBits = note.DataBits;
        stats->Segments = static_cast<std::uint32_t>(segments);
        stats->Groups = static_cast<std::uint32_t>(groups);
    }
    return out.Finish();
}

std::vector<std::array<SqueezeMatch, 14>> SqueezeMatchesForTesting(ByteView input) {
    MatchTable mt;
    TreeFinder finder(static_cast<int>(kWindow));
    FindMatches(input, 0, input.size(), finder, true, mt);
    std::vector<std::array<SqueezeMatch, 14>> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const MatchTable::Entry* e = mt.Entries.data() + mt.First[i];
        for (int k = 0; k < kClasses; ++k)
            if (mt.Classes[i] >> k & 1) out[i][static_cast<std::size_t>(k)] = {e[BitsBelow(mt.Classes[i], k)].Len, e[BitsBelow(mt.Classes[i], k)].Dist};
    }
    return out;
}

std::vector<std::uint8_t> SqueezeCodeLengthsForTesting(const std::vector<std::uint32_t>& counts, int limit) {
    std::vector<std::uint8_t> len(counts.size());
    if (counts.size() <= static_cast<std::size_t>(kChars)) CodeLengths(counts.data(), static_cast<int>(counts.size()), limit, len.data());
    return len;
}

std::vector<std::uint8_t> SqueezeJointLengthsForTesting(const std::vector<std::uint32_t>& counts,
                                                        const std::vector<std::uint32_t>& entry, int limit) {
    std::vector<std::uint8_t> len(counts.size());
    if (counts.size() > static_cast<std::size_t>(kChars) || entry.size() != kMaxBits + 1) return {};
    if (JointLengths(counts.data(), static_cast<int>(counts.size()), entry.data(), limit, len.data()) ==
        std::numeric_limits<std::uint64_t>::max())
        return {};
    return len;
}

}  // namespace modfuse
