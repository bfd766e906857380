#include "lzh/match_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec_test_util.h"

namespace modfuse {
namespace {

// Drives the match finder over an input the way the compressor does: the
// window slides every 8192 positions, each step removes the leaf that leaves
// the dictionary and inserts the new position, and matches are cut to the
// bytes that remain.
class FinderRun {
public:
    explicit FinderRun(const Bytes& input) : input_(input), window_(new std::uint8_t[kWindowSize + kWindowSlack]()) {
        finder_ = std::make_unique<MatchFinder>(window_.get());
        finder_->ResetTrie();
        remaining_ = static_cast<int>(Read(window_.get() + kDictionarySize, kDictionarySize + kMaxMatch));
        finder_->MatchLength = 0;
        finder_->Pos = kDictionarySize;
        finder_->TrieInsert();
        Cut();
    }
    void Advance() {
        --remaining_;
        if (++finder_->Pos == 2 * kDictionarySize) {
            std::memmove(window_.get(), window_.get() + kDictionarySize, kDictionarySize + kMaxMatch);
            remaining_ += static_cast<int>(Read(window_.get() + kDictionarySize + kMaxMatch, kDictionarySize));
            finder_->Pos = kDictionarySize;
        }
        finder_->TrieRemove();
        finder_->TrieInsert();
        Cut();
        ++index_;
    }
    void AdvanceTo(std::size_t index) {
        while (index_ < index) Advance();
    }
    int Length() const { return finder_->MatchLength; }
    // The distance value the compressor would write for this match.
    int Distance() const { return (finder_->Pos - finder_->MatchPosition - 1) & (kDictionarySize - 1); }
    MatchFinder& Finder() { return *finder_; }

private:
    std::size_t Read(std::uint8_t* to, std::size_t n) {
        n = std::min(n, input_.size() - read_);
        std::memcpy(to, input_.data() + read_, n);
        read_ += n;
        return n;
    }
    void Cut() {
        if (finder_->MatchLength > remaining_) finder_->MatchLength = remaining_;
    }

    Bytes input_;
    std::size_t read_ = 0;
    std::unique_ptr<std::uint8_t[]> window_;
    std::unique_ptr<MatchFinder> finder_;
    int remaining_ = 0;
    std::size_t index_ = 0;
};

TEST(MatchFinder, FirstInsertionFindsNothing) {
    FinderRun run(codec_testing::TextBytes("hello"));
    EXPECT_EQ(run.Length(), 1);
}

// Which of several candidates is reported decides the distance written.
TEST(MatchFinder, ChoosesTheLongestAndThenTheNearestKnown) {
    struct Case {
        const char* input;
        std::size_t at;
        int length;
        int distance;
    } cases[] = {
        {"abcXabcYabcZ", 8, 3, 3},      // the second abc, not the first
        {"abcdeabcdxabcde", 10, 5, 9},  // the longer, older abcde
        {"abababababab", 2, 10, 1},     // one long overlapping match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        FinderRun run(codec_testing::TextBytes(c.input));
        run.AdvanceTo(c.at);
        EXPECT_EQ(run.Length(), c.length);
        EXPECT_EQ(run.Distance(), c.distance);
    }
}

// A string equal to an earlier one for all 256 bytes takes that leaf's place.
// That happens already at position 1 of a run, and at every position that
// still has 256 equal bytes ahead.
TEST(MatchFinder, LongRunsReplaceLeaves) {
    FinderRun run(Bytes(600, 'a'));
    EXPECT_EQ(run.Finder().Replacements, 0u);
    run.Advance();  // position 1
    EXPECT_EQ(run.Length(), 256);
    EXPECT_EQ(run.Distance(), 0);
    EXPECT_EQ(run.Finder().Replacements, 1u);
    EXPECT_EQ(run.Finder().ParentOf(kDictionarySize), 0);  // leaf of position 0 is out
    EXPECT_EQ(run.Finder().ReplacedBy(kDictionarySize), kDictionarySize + 1);
    for (std::size_t i = 2; i <= 344; ++i) {
        run.Advance();
        ASSERT_EQ(run.Length(), 256) << "position " << i;
        ASSERT_EQ(run.Distance(), 0) << "position " << i;
    }
    EXPECT_EQ(run.Finder().Replacements, 344u);
    run.Advance();  // position 345: only 255 equal bytes ahead
    EXPECT_EQ(run.Length(), 255);
    EXPECT_EQ(run.Finder().Replacements, 344u);
}

// The dictionary holds 8192 positions: the 8193rd position takes the number of
// the first one's leaf, so a repeat at distance 8192 is not found.
TEST(MatchFinder, DictionaryForgetsAfter8192Positions) {
    const Bytes head = codec_testing::TextBytes("QUICKBROWNFOX#01");
    struct Case {
        std::size_t repeatAt;
        bool found;
    } cases[] = {{8191, true}, {8192, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeatAt);
        Bytes input = codec_testing::RandomBytes(c.repeatAt + 200, 3);
        for (auto& b : input) b = static_cast<std::uint8_t>('a' + b % 16);  // never a capital or '#'
        std::memcpy(input.data(), head.data(), head.size());
        std::memcpy(input.data() + c.repeatAt, head.data(), head.size());
        FinderRun run(input);
        EXPECT_NE(run.Finder().ParentOf(kDictionarySize), 0);
        run.AdvanceTo(c.repeatAt);
        if (c.found) {
            EXPECT_EQ(run.Length(), 16);
            EXPECT_EQ(run.Distance(), 8190);
        } else {
            EXPECT_LE(run.Length(), 2);
        }
    }
}

}  // namespace
}  // namespace modfuse
