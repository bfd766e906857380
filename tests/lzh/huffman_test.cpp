/*
 * Runs BuildHuffmanCode on chosen frequency tables and checks the code lengths, the codes, the
 * root and what is printed on standard error. Every test goes through Build, which prepares the
 * arrays, captures the error text and copies the results out. Small tables are compared with exact
 * answers, Fibonacci tables force the length limit, and a series of noisy tables is checked only
 * for properties that any valid result must have.
 */
#include "lzh/huffman.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec_test_util.h"
#include "platform/console.h"

namespace modfuse {
namespace {

// Lengths and codes are widened so that they compare directly with the tables in the tests.
struct Built {
    int root = 0;
    std::vector<int> lengths;
    std::vector<unsigned> codes;
    unsigned rootFrequency = 0;
    std::string err;
};

Built Build(const std::vector<unsigned>& frequencies) {
    const int n = static_cast<int>(frequencies.size());
    // Twice the symbol count: the upper half takes the frequencies of the inner nodes, which are
    // numbered from n.
    std::vector<std::uint16_t> freq(2 * n, 0);
    for (int i = 0; i < n; ++i) freq[i] = static_cast<std::uint16_t>(frequencies[i]);
    // The filler values reveal entries the call leaves unwritten; a length of 0 must really have
    // been stored.
    std::vector<std::uint8_t> len(n, 0xEE);
    std::vector<std::uint16_t> code(n, 0xEEEE);
    Built b;
    BeginCapture();
    b.root = BuildHuffmanCode(n, freq.data(), len.data(), code.data());
    b.err = EndCapture().err;
    b.lengths.assign(len.begin(), len.end());
    b.codes.assign(code.begin(), code.end());
    // The root's frequency is the sum of all counts, or the symbol's own count if it is alone.
    b.rootFrequency = freq[b.root];
    return b;
}

// Gives at least two values, even for a smaller count.
std::vector<unsigned> Fibonacci(int count) {
    std::vector<unsigned> f = {1, 1};
    while (static_cast<int>(f.size()) < count) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    return f;
}

TEST(HuffmanCode, FewerThanTwoSymbols) {
    Built none = Build({0, 0, 0, 0});
    EXPECT_EQ(none.root, 0);
    EXPECT_EQ(none.lengths, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(none.codes[0], 0u);

    // A lone symbol is its own root, so the root is below n and the code has no bits.
    Built one = Build({0, 0, 7, 0});
    EXPECT_EQ(one.root, 2);
    EXPECT_EQ(one.lengths, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(one.codes[2], 0u);
    EXPECT_EQ(one.rootFrequency, 7u);
}

TEST(HuffmanCode, SmallTrees) {
    // In the first case symbols 3 and 0 (1 + 5) join as node 4, then symbol 2 joins them as node 5
    // with 11. The second case is all ties, so it fixes which symbol gets the short code.
    struct Case {
        std::vector<unsigned> freq;
        std::vector<int> lengths;
        std::vector<unsigned> codes;  // only for symbols with a length
        int root;
        unsigned total;
    } cases[] = {
        {{5, 0, 5, 1}, {2, 0, 1, 2}, {0b10, 0, 0b0, 0b11}, 5, 11},
        {{2, 2, 2}, {2, 1, 2}, {2, 0, 3}, 4, 6},
    };
    for (const Case& c : cases) {
        Built b = Build(c.freq);
        EXPECT_EQ(b.lengths, c.lengths);
        for (std::size_t s = 0; s < c.freq.size(); ++s) {
            if (c.lengths[s]) {
                EXPECT_EQ(b.codes[s], c.codes[s]) << "symbol " << s;
            }
        }
        EXPECT_EQ(b.root, c.root);
        EXPECT_EQ(b.rootFrequency, c.total);
        EXPECT_EQ(b.err, "");
    }
}

// Fibonacci frequencies make the deepest possible trees: depths past 16 are
// folded back, one "17" on standard error per step.
TEST(HuffmanCode, OverlongCodesAreShortened) {
    // Unlimited, 18 symbols would get depths 17, 17, 16, 15 and so on. Cutting at 16 makes the
    // code one unit of 1/65536 too full; giving up one 16 and splitting the 15 into two 16s leaves
    // four 16s. With 19 symbols the excess is two units, hence two steps.
    struct Case {
        int symbols;
        std::vector<int> lengths;
        std::string err;
    } cases[] = {
        {18, {16, 16, 16, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, "17"},
        {19, {16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, "1717"},
    };
    for (const Case& c : cases) {
        Built b = Build(Fibonacci(c.symbols));
        EXPECT_EQ(b.lengths, c.lengths) << c.symbols << " symbols";
        EXPECT_EQ(b.err, c.err);
    }
}

// Whatever the counts, the lengths make a complete prefix code of at most 16
// bits, and the codes are canonical (by length, then by symbol).
TEST(HuffmanCode, CodesAreCompleteAndCanonical) {
    const Bytes noise = codec_testing::RandomBytes(4000, 7);
    for (int round = 0; round < 40; ++round) {
        const int n = round % 2 ? 510 : 19;
        std::vector<unsigned> freq(n);
        for (int s = 0; s < n; ++s) {
            const unsigned v = noise[(round * 97 + s) % noise.size()];
            // About a third of the symbols go unused; the largest count, 254 << 6 = 16256, still
            // fits 16 bits.
            freq[s] = (v % 3 == 0) ? 0 : (v << (round % 7));
        }
        if (round == 39) {
            freq = Fibonacci(19);
            freq.resize(n, 0);
        }
        BeginCapture();
        Built b = Build(freq);
        EndCapture();
        // Sum in units of 1/65536: a code of length l adds 2^(16 - l), and a complete code adds up
        // to 65536.
        std::uint64_t kraft = 0;
        int used = 0;
        for (int s = 0; s < n; ++s) {
            ASSERT_LE(b.lengths[s], 16);
            if (b.lengths[s]) kraft += 1ull << (16 - b.lengths[s]), ++used;
        }
        if (used >= 2) {
            EXPECT_EQ(kraft, 65536u) << "round " << round;
        }
        // Canonical: the left-aligned codes increase with (length, symbol).
        std::uint32_t last = 0;
        bool first = true;
        for (int l = 1; l <= 16; ++l)
            for (int s = 0; s < n; ++s) {
                if (b.lengths[s] != l) continue;
                // Aligned to 16 bits, codes of different lengths compare as numbers: 110 becomes
                // 0xC000.
                const std::uint32_t aligned = static_cast<std::uint32_t>(b.codes[s]) << (16 - l);
                // The first code is 0, which could not be greater than the initial last.
                if (!first) {
                    EXPECT_GT(aligned, last);
                }
                last = aligned;
                first = false;
            }
    }
}

}  // namespace
}  // namespace modfuse
