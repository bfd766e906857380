#include "lzh/compressor.h"

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "lzh/archive.h"
#include "lzh/decompressor.h"
#include "lzh/match_finder.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::TextBytes;
using Tokens = std::vector<CompressorToken>;

CompressorToken Lit(char c) { return {static_cast<std::uint16_t>(static_cast<unsigned char>(c)), 0}; }
CompressorToken Match(int length, int distance) {
    return {static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance)};
}
Tokens Literals(const char* s) {
    Tokens t;
    for (; *s; ++s) t.push_back(Lit(*s));
    return t;
}
Tokens operator+(Tokens a, const Tokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Compressed {
    CompressResult result;
    Bytes data;
    Tokens tokens;
    std::string err;
};

Compressed Compress(const Bytes& input, bool progress = false) {
    Compressed c;
    c.data.resize(input.size());
    BeginCapture();
    c.result = CompressStream(ByteView(input), c.data.data(), c.data.size(), progress, false, &c.tokens);
    c.err = EndCapture().err;
    c.data.resize(c.result.BytesWritten);
    return c;
}

Bytes Expand(const Bytes& data, std::uint32_t originalSize) {
    MemberHeader h;
    h.PackedSize = static_cast<std::uint32_t>(data.size());
    h.OriginalSize = originalSize;
    Bytes out;
    BeginCapture();
    ExpandMember(ByteView(data), h, [&](const std::uint8_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
    EndCapture();
    return out;
}

// One-step lazy matching: a match is sent only when the next position does
// not offer a longer one; runs give matches of 256 at distance value 0.
TEST(Compressor, ChoosesSymbolsLazily) {
    struct Case {
        std::string name;
        Bytes input;
        Tokens tokens;
    } cases[] = {
        // At 13 a match of 5, at 14 one of 6: a literal for 13, then the 6.
        {"5 then 6", TextBytes("abcde1bcdefg2abcdefg3"),
         Literals("abcde1") + Tokens{Match(4, 4)} + Literals("fg2a") + Tokens{Match(6, 7)} + Literals("3")},
        // At 12 a match of 5, at 13 one of 5 too: the first is sent.
        {"5 then 5", TextBytes("abcde1bcdef2abcdef3"),
         Literals("abcde1") + Tokens{Match(4, 4)} + Literals("f2") + Tokens{Match(5, 11)} + Literals("f3")},
        // Two equal bytes are never sent as a match.
        {"length 2", TextBytes("abXabYabZ"), Literals("abXabYabZ")},
        {"run of 1000", Bytes(1000, 'a'),
         Literals("a") + Tokens{Match(256, 0), Match(256, 0), Match(256, 0), Match(231, 0)}},
        // The last match is cut to the input's end.
        {"cut at the end", TextBytes("0123456789-0123456"), Literals("0123456789-") + Tokens{Match(7, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressed got = Compress(c.input);
        EXPECT_EQ(got.tokens.size(), c.tokens.size());
        for (std::size_t i = 0; i < std::min(got.tokens.size(), c.tokens.size()); ++i) {
            EXPECT_EQ(got.tokens[i].Symbol, c.tokens[i].Symbol) << "token " << i;
            EXPECT_EQ(got.tokens[i].Distance, c.tokens[i].Distance) << "token " << i;
        }
    }
}

TEST(Compressor, GivesUpWhenItDoesNotPay) {
    struct Case {
        std::string name;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"three equal bytes", TextBytes("aaa")},
        {"random", codec_testing::RandomBytes(1 << 20, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressed got = Compress(c.input, true);
        EXPECT_TRUE(got.result.Unpackable);
        // It stops the moment the output catches up with the input read so
        // far, in the middle of a block for the random bytes.
        EXPECT_EQ(got.result.BytesWritten, got.result.BytesRead);
        if (c.input.size() > 8448) {
            EXPECT_LT(got.result.BytesRead, c.input.size());
            EXPECT_EQ(got.result.BytesWritten, got.result.BytesRead);
            EXPECT_LT(got.err.size(), c.input.size() / 8192);  // the dots stop with it
        }
    }
}

// The input is read as 8448 bytes and then in pieces of 8192; one "." per
// slide of the window.
TEST(Compressor, PrintsOneDotPerSlide) {
    Bytes text;
    while (text.size() < 70000) {
        const std::string line = "line " + std::to_string(text.size() % 977) + " of the sample text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    for (std::size_t n : {8191u, 8192u, 8193u, 20000u, 65536u, 70000u}) {
        SCOPED_TRACE(n);
        const Bytes input(text.begin(), text.begin() + static_cast<long>(n));
        Compressed got = Compress(input, true);
        ASSERT_FALSE(got.result.Unpackable);
        EXPECT_EQ(got.err, std::string(n / 8192, '.'));
        EXPECT_EQ(got.result.Dots, n / 8192);
        EXPECT_EQ(got.result.BytesRead, n);
        EXPECT_EQ(got.result.Crc, Crc16(ByteView(input)));
        EXPECT_EQ(Expand(got.data, static_cast<std::uint32_t>(n)), input);
        Compressed quiet = Compress(input, false);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.data, got.data);
    }
}

// A block of one literal only: the 16-bit count, 0 and 0 in 5 bits, 0 and the
// literal in 9 bits, 0 and 0 in 4 bits, and no bits for the symbols.
TEST(Compressor, SingleSymbolBlockBits) {
    const Bytes block = EncodeBlockForTesting(Tokens(3, Lit('a')));
    codec_testing::BitReader bits(block);
    EXPECT_EQ(bits.Get(16), 3u);
    EXPECT_EQ(bits.Get(5), 0u);
    EXPECT_EQ(bits.Get(5), 0u);
    EXPECT_EQ(bits.Get(9), 0u);
    EXPECT_EQ(bits.Get(9), static_cast<unsigned>('a'));
    EXPECT_EQ(bits.Get(4), 0u);
    EXPECT_EQ(bits.Get(4), 0u);
    EXPECT_EQ(block.size(), 7u);  // 52 bits, padded
    EXPECT_EQ(Expand(block, 3), TextBytes("aaa"));
}

// Zero runs between the used character codes take each of their forms (one
// or two zeros, 3-18, exactly 19, 20 and more); the decoder must read back
// what the encoder wrote.
TEST(Compressor, BlocksOfEveryShapeExpand) {
    for (int gap : {1, 2, 3, 18, 19, 20, 21, 200}) {
        SCOPED_TRACE(gap);
        Tokens t;
        Bytes expected;
        for (int round = 0; round < 3; ++round) {
            for (int s = 0; s < 256; s += gap + 1) {
                t.push_back({static_cast<std::uint16_t>(s), 0});
                expected.push_back(static_cast<std::uint8_t>(s));
            }
        }
        const int distance = std::min<int>(gap, static_cast<int>(expected.size()) - 1);
        t.push_back(Match(3 + gap, distance));
        for (int i = 0; i < 3 + gap; ++i) expected.push_back(expected[expected.size() - distance - 1]);
        EXPECT_EQ(Expand(EncodeBlockForTesting(t), static_cast<std::uint32_t>(expected.size())), expected);
    }
}

// The text window is zero-filled once and never cleared: bytes beyond a short
// input keep what an earlier input left, and decide between equal matches at
// the input's end. Both outputs expand to the same bytes.
TEST(Compressor, WindowLeftoversDecideEqualMatchesAtTheEnd) {
    Bytes y(300, 'z');
    const Bytes tail = TextBytes("abcdQabcdRabcd");
    y.insert(y.end(), tail.begin(), tail.end());
    auto leftFrom = [&](char fill) {
        Bytes earlier(y.size(), 'x');
        earlier.insert(earlier.end(), 40, static_cast<std::uint8_t>(fill));
        return earlier;
    };
    EXPECT_ZERO_IN_CHILD([&] {
        ReleaseCompressorState();
        Compress(leftFrom('Q'));
        Compressed afterQ = Compress(y);
        if (CompressorWindow()[kDictionarySize + y.size()] != 'Q') return 1;
        Compress(leftFrom('R'));
        Compressed afterR = Compress(y);
        if (afterQ.tokens.back() != Match(4, 9)) return 2;  // the abcdQ at the start
        if (afterR.tokens.back() != Match(4, 4)) return 3;  // the abcdR in the middle
        if (afterQ.result.Unpackable || afterR.result.Unpackable) return 4;
        if (Expand(afterQ.data, 314) != y || Expand(afterR.data, 314) != y) return 5;
        return 0;
    });
}

}  // namespace
}  // namespace modfuse
