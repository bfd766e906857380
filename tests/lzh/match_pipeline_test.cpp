#include "lzh/match_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "codec_test_util.h"
#include "lzh/compressor.h"
#include "lzh/match_finder.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::CodecData;
using codec_testing::RandomBytes;
using codec_testing::ReadBytes;

// Text-like input: words of one to four syllables from a vocabulary of 3000,
// the common ones much more often than the rare ones, with some punctuation.
Bytes WordText(std::size_t n, std::uint32_t seed) {
    static const char* const syllables[] = {"ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo", "mu",
                                            "na", "pe", "ri", "so", "tu", "va", "we", "xi", "yo", "ze",
                                            "an", "el", "in", "on", "un", "ar", "er", "ir", "or", "ur",
                                            "st", "th", "ch", "sh", "qu", "tr", "pl", "cr", "gr", "bl"};
    std::uint32_t x = seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::vector<std::string> words(3000);
    for (std::string& w : words)
        for (std::uint32_t k = 0, count = 1 + next() % 4; k < count; ++k) w += syllables[next() % 40];
    Bytes b;
    while (b.size() < n) {
        // Word k is drawn with a weight of about 1 / k.
        const double u = (next() & 0xFFFFFF) / double(1 << 24);
        const std::size_t k = std::min<std::size_t>(words.size() - 1, static_cast<std::size_t>(std::pow(3000.0, u)) - 1);
        b.insert(b.end(), words[k].begin(), words[k].end());
        const std::uint32_t p = next() % 20;
        const char* tail = p == 0 ? ".\n" : p == 1 ? ", " : " ";
        b.insert(b.end(), tail, tail + std::char_traits<char>::length(tail));
    }
    b.resize(n);
    return b;
}

// Firmware-like input: the real components' expansions, repeated with a byte
// changed every 4 KB.
Bytes Firmware(std::size_t n) {
    Bytes all;
    for (const auto& e : std::filesystem::directory_iterator(CodecData("lh5"))) {
        if (e.path().extension() != ".bin") continue;
        const Bytes b = ReadBytes(e.path().string());
        all.insert(all.end(), b.begin(), b.end());
    }
    Bytes out;
    while (out.size() < n && !all.empty()) out.insert(out.end(), all.begin(), all.end());
    out.resize(n);
    for (std::size_t i = 0; i < out.size(); i += 4096) out[i] = static_cast<std::uint8_t>(out[i] + i / 4096);
    return out;
}

// Long runs with sparse noise and a repeated 300-byte block: many equal
// 256-byte strings, so many leaves replaced.
Bytes Runs(std::size_t n) {
    Bytes b(n, 0);
    const Bytes block = RandomBytes(300, 7);
    for (std::size_t i = 0; i < n; ++i) {
        if ((i / 20000) % 3 == 1) {
            b[i] = block[i % 300];
        } else if (i % 5003 == 0) {
            b[i] = static_cast<std::uint8_t>(i);
        }
    }
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Output {
    CompressResult result;
    Bytes data;
    std::vector<CompressorToken> tokens;
    std::string err;
    MatchPipelineStats stats;
};

Output CompressWith(const MatchPipelinePlan& plan, const Bytes& input) {
    SetMatchPipelinePlan(plan);
    Output o;
    o.data.resize(input.size());
    BeginCapture();
    o.result = CompressStream(ByteView(input), o.data.data(), o.data.size(), true, false, &o.tokens);
    o.err = EndCapture().err;
    o.data.resize(o.result.BytesWritten);
    o.stats = LastMatchPipelineStats();
    SetMatchPipelinePlan(DefaultMatchPipelinePlan());
    return o;
}

MatchPipelinePlan Plan(int threads, int chunkSlides, int warmupSlides) {
    MatchPipelinePlan p;
    p.Threads = threads;
    p.ChunkSlides = chunkSlides;
    p.WarmupSlides = warmupSlides;
    p.SmallestInput = 0;
    return p;
}

void ExpectSame(const Output& want, const Output& got, const std::string& what) {
    EXPECT_EQ(got.data, want.data) << what;
    EXPECT_EQ(got.result.BytesWritten, want.result.BytesWritten) << what;
    EXPECT_EQ(got.result.BytesRead, want.result.BytesRead) << what;
    EXPECT_EQ(got.result.Crc, want.result.Crc) << what;
    EXPECT_EQ(got.result.Unpackable, want.result.Unpackable) << what;
    EXPECT_EQ(got.result.Dots, want.result.Dots) << what;
    EXPECT_EQ(got.err, want.err) << what;  // the dots
    EXPECT_TRUE(got.tokens == want.tokens) << what;
}

// Whatever the chunking and the number of workers, and whether a worker's
// state is taken or refused, the compressor writes what its own finder alone
// writes. Short warmups make refusals common, longer ones make them rare.
TEST(MatchPipeline, GivesTheOutputOfOneFinder) {
    struct Input {
        std::string name;
        Bytes data;
    } inputs[] = {
        {"text", WordText(700000, 1)},
        {"firmware", Firmware(900000)},
        {"runs", Runs(600000)},
        {"mixed", Concat({WordText(200000, 2), RandomBytes(60000, 3), Firmware(300000), WordText(150000, 2)})},
        {"random", RandomBytes(500000, 9)},
    };
    const MatchPipelinePlan plans[] = {Plan(3, 3, 1), Plan(2, 4, 2), Plan(5, 6, 4),
                                       Plan(1, 3, 1), Plan(4, 10, 8), Plan(3, 20, 16)};
    int taken = 0, refused = 0;
    for (const Input& in : inputs) {
        int takenHere = 0;
        const Output want = CompressWith(Plan(0, 3, 1), in.data);
        EXPECT_EQ(want.stats.ChunksTaken + want.stats.ChunksRefused, 0) << in.name;
        for (const MatchPipelinePlan& p : plans) {
            const std::string what = in.name + " with " + std::to_string(p.Threads) + " workers, chunks of " +
                                     std::to_string(p.ChunkSlides) + ", warmup " + std::to_string(p.WarmupSlides);
            const Output got = CompressWith(p, in.data);
            ExpectSame(want, got, what);
            takenHere += got.stats.ChunksTaken;
            refused += got.stats.ChunksRefused;
        }
        // Random input is stored: the compressor gives up within the first chunk.
        if (in.name != "random") {
            EXPECT_GT(takenHere, 0) << in.name;
        }
        taken += takenHere;
    }
    // Both ways through a chunk were taken.
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
}

// The window is left as one finder alone leaves it, so a small input
// compressed next in the same process comes out the same.
TEST(MatchPipeline, LeavesTheWindowAsOneFinderDoes) {
    const Bytes large = Concat({WordText(300000, 4), Firmware(200000)});
    const Bytes small = WordText(5000, 5);
    CompressWith(Plan(0, 3, 1), large);
    const Output want = CompressWith(Plan(0, 3, 1), small);
    CompressWith(Plan(3, 3, 1), large);
    const Output got = CompressWith(Plan(3, 3, 1), small);
    ExpectSame(want, got, "small input after a large one");
}

// Inputs too small for a chunk whose reads are all full get no workers.
TEST(MatchPipeline, SmallInputsGetNoWorkers) {
    struct Case {
        std::size_t size;
        bool active;
    } cases[] = {{0, false}, {50000, false}, {8192 * 8 + 8448 - 1, false}, {8192 * 8 + 8448, true}};
    for (const Case& c : cases) {
        const Bytes input = WordText(c.size, 6);
        MatchPipeline p(ByteView(input), Plan(2, 4, 2));
        EXPECT_EQ(p.Active(), c.active) << c.size;
    }
    const Bytes input = WordText(3u << 20, 6);
    MatchPipelinePlan plan = Plan(2, 4, 2);
    plan.SmallestInput = 4u << 20;
    EXPECT_FALSE(MatchPipeline(ByteView(input), plan).Active());
    plan.Threads = 0;
    plan.SmallestInput = 0;
    EXPECT_FALSE(MatchPipeline(ByteView(input), plan).Active());
}

// Two finders are the same when their tries agree node for node, even with
// other node numbers; one more step makes them differ.
TEST(MatchPipeline, ComparesTriesByShapeNotByNumbers) {
    const Bytes input = Firmware(400000);
    auto run = [&](MatchFinder& f, std::uint8_t* window, int fromSlide, int toSlide) {
        std::size_t next = static_cast<std::size_t>(fromSlide - 1) * kDictionarySize;
        std::memcpy(window, input.data() + next, kWindowSize);
        next += kWindowSize;
        f.ResetTrie();
        f.MatchLength = 0;
        f.MatchPosition = 0;
        f.Pos = kDictionarySize;
        for (int slide = fromSlide;;) {
            f.TrieRemove();
            f.TrieInsert();
            if (++f.Pos == 2 * kDictionarySize) {
                std::memmove(window, window + kDictionarySize, kDictionarySize + kMaxMatch);
                std::memcpy(window + kDictionarySize + kMaxMatch, input.data() + next, kDictionarySize);
                next += kDictionarySize;
                f.Pos = kDictionarySize;
                if (++slide == toSlide) return;
            }
        }
    };
    std::vector<std::uint8_t> wa(kWindowSize + kWindowSlack), wb(kWindowSize + kWindowSlack);
    auto a = std::make_unique<MatchFinder>(wa.data());
    auto b = std::make_unique<MatchFinder>(wb.data());
    run(*a, wa.data(), 2, 30);
    run(*b, wb.data(), 10, 30);
    ASSERT_TRUE(a->SameTrieAs(*b));
    ASSERT_TRUE(b->SameTrieAs(*a));
    int renumbered = 0;
    for (int leaf = kDictionarySize; leaf < 2 * kDictionarySize; ++leaf)
        renumbered += a->ParentOf(leaf) != b->ParentOf(leaf);
    EXPECT_GT(renumbered, 0);

    auto c = std::make_unique<MatchFinder>(wa.data());
    c->CopyTrieFrom(*a);
    EXPECT_TRUE(c->SameTrieAs(*a));
    ++c->Pos;
    c->TrieRemove();
    c->TrieInsert();
    EXPECT_FALSE(c->SameTrieAs(*a));
    c->CopyTrieFrom(*a);
    c->MatchLength = a->MatchLength + 1;
    EXPECT_FALSE(c->SameTrieAs(*a));
}

}  // namespace
}  // namespace modfuse
