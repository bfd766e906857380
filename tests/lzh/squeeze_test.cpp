// The squeeze: every stream it writes must expand exactly with this project's
// decoder (and with lhasa, where installed), stay within the decoder's limits
// and the block cap, and the archive it feeds must never hold a longer member
// than the bit-exact compressor's.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "lzh/archive.h"
#include "lzh/compressor.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "lzh/squeeze.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::CodecData;
using codec_testing::RandomBytes;
using codec_testing::ReadBytes;
using codec_testing::ScratchDir;

MemberHeader StreamHeader(ByteView input, const Bytes& stream) {
    MemberHeader header;
    header.MemberName = "data.bin";
    std::memcpy(header.MethodId, "-lh5-", 5);
    header.OriginalSize = static_cast<std::uint32_t>(input.size());
    header.PackedSize = static_cast<std::uint32_t>(stream.size());
    header.DataCrc = Crc16(input);
    return header;
}

// Expands a squeezed stream with the project's decoder ("Bad table" and the
// like throw).
Bytes Expand(ByteView input, const Bytes& stream) {
    Bytes out;
    ExpandMember(ByteView(stream), StreamHeader(input, stream),
                 [&out](const std::uint8_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
    return out;
}

bool LhasaInstalled() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

// lhasa's verdict on the stream as a one-member archive: tests it and
// expands it to standard output, which must be the input.
void ExpectLhasaExpands(ByteView input, const Bytes& stream) {
    ScratchDir dir;
    Bytes archive = EncodeMemberHeader(StreamHeader(input, stream));
    archive.insert(archive.end(), stream.begin(), stream.end());
    archive.push_back(0);
    ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(archive)));
    EXPECT_EQ(std::system("lhasa t member.lzh </dev/null >/dev/null 2>&1"), 0);
    EXPECT_EQ(std::system("lhasa pq member.lzh </dev/null >out.bin 2>/dev/null"), 0);
    const Bytes back = ReadBytes("out.bin");
    EXPECT_TRUE(back.size() == input.size() && std::equal(back.begin(), back.end(), input.data()))
        << "lhasa expands " << back.size() << " bytes of " << input.size();
}

Bytes Repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// Random bytes with a copy of 8 bytes from every distance class: 1, 2, 3-4,
// ..., 4097-8192 bytes back (spaced so that no two copies share a source).
Bytes EveryDistanceClass() {
    Bytes out = RandomBytes(9000, 5);
    const Bytes noise = RandomBytes(20000, 6);
    std::size_t n = 0;
    for (int k = 0; k < 14; ++k) {
        const std::size_t distance = k == 0 ? 1 : (1u << (k - 1)) + 1;
        for (int i = 0; i < 8; ++i) out.push_back(out[out.size() - distance]);  // 8 bytes from `distance` back
        for (int i = 0; i < 61; ++i) out.push_back(noise[n++]);
    }
    return out;
}

// Stretches of 64 bytes that switch between two small alphabets: a split
// at every switch would look cheap if blocks could be that short.
Bytes AlternatingAlphabets() {
    Bytes out;
    const Bytes noise = RandomBytes(40000, 9);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const bool second = (i / 64) % 2;
        out.push_back(static_cast<std::uint8_t>(second ? 0x80 + (noise[i] & 0x0F) : 0x20 + (noise[i] & 0x07)));
    }
    return out;
}

// The start of a de Bruijn sequence of 3-byte words: no three bytes occur
// twice, so a parse of it is all literals.
Bytes NoRepeatedTriples(std::size_t n) {
    Bytes out;
    std::vector<int> w{-1};
    while (!w.empty() && out.size() < n) {
        ++w.back();
        const std::size_t m = w.size();
        if (3 % m == 0)
            for (int v : w) out.push_back(static_cast<std::uint8_t>(v));
        while (w.size() < 3) w.push_back(w[w.size() - m]);
        while (!w.empty() && w.back() == 255) w.pop_back();
    }
    out.resize(n);
    return out;
}

// A 640 x 480 16-colour screen logo in the board's picture format (153,660
// bytes: a checkerboard with a framed word), kept as the bit-exact
// compressor's archive of it.
Bytes CheckerPicture() {
    Bytes out;
    if (!ExpandArchive(ByteView(ReadBytes(CodecData("squeeze/checker640.logo.lzh"))), out)) out.clear();
    return out;
}

// Runs of one byte, 1 to 600 long, each ended by another byte.
Bytes VaryingRuns(std::size_t n) {
    Bytes out;
    const Bytes noise = RandomBytes(n, 11);
    for (std::size_t i = 0; out.size() < n; ++i) {
        const std::size_t run = 1 + (noise[i] | noise[i + 1] << 8) % 600;
        out.insert(out.end(), std::min(run, n - out.size()), 0x61);
        if (out.size() < n) out.push_back(0x62);
    }
    return out;
}

std::size_t BitExactSize(const Bytes& in) {
    Bytes exact(in.size());
    const CompressResult r = CompressStream(ByteView(in), exact.data(), exact.size(), false);
    return r.Unpackable ? in.size() : r.BytesWritten;
}

struct LimitCase {
    const char* Name;
    std::function<Bytes()> Input;
    SqueezeOptions Options;
    std::function<void(const Bytes& input, const Bytes& stream, const SqueezeStats&)> Check;
};

SqueezeOptions WithBlocks(std::size_t maxBlock, bool split, std::size_t segment = 32 * 1024) {
    SqueezeOptions o;
    o.MaxBlockSymbols = maxBlock;
    o.SplitBlocks = split;
    o.SegmentBytes = segment;
    return o;
}

std::uint32_t Largest(const std::vector<std::uint32_t>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
std::uint32_t Smallest(const std::vector<std::uint32_t>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

std::vector<LimitCase> LimitCases() {
    return {
        {"empty input", [] { return Bytes(); }, {},
         [](const Bytes&, const Bytes& stream, const SqueezeStats& s) {
             EXPECT_TRUE(stream.empty());
             EXPECT_TRUE(s.BlockSymbols.empty());
         }},
        {"one byte: one-symbol character and distance tables", [] { return Bytes{0x41}; }, {},
         [](const Bytes&, const Bytes& stream, const SqueezeStats& s) {
             // 16-bit count, pt and character tables in the count-0 form
             // (5 + 5 + 9 + 9 bits), distance table likewise (4 + 4), no
             // bits for the one symbol: 52 bits.
             EXPECT_EQ(stream.size(), 7u);
             codec_testing::BitReader r(stream);
             EXPECT_EQ(r.Get(16), 1u);
             EXPECT_EQ(r.Get(5), 0u);
             r.Get(5);
             EXPECT_EQ(r.Get(9), 0u);
             EXPECT_EQ(r.Get(9), 0x41u);
             EXPECT_EQ(r.Get(4), 0u);
             EXPECT_EQ(s.OneSymbolTables, 3u);
         }},
        {"two equal bytes", [] { return Bytes{0, 0}; }, {},
         [](const Bytes&, const Bytes&, const SqueezeStats& s) { EXPECT_EQ(s.BlockSymbols, std::vector<std::uint32_t>{2}); }},
        {"two different bytes", [] { return Bytes{0xFF, 0x00}; }, {},
         [](const Bytes&, const Bytes&, const SqueezeStats& s) { EXPECT_EQ(s.BlockSymbols, std::vector<std::uint32_t>{2}); }},
        {"one byte value 300 KB: one distance class, several segments", [] { return Repeat(0xFF, 300000); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats& s) {
             EXPECT_GT(s.Segments, 1u);
             EXPECT_GT(s.OneSymbolTables, 0u);
             EXPECT_GT(s.ClassUses[0], 0u);
             for (int k = 1; k < 14; ++k) EXPECT_EQ(s.ClassUses[k], 0u) << "class " << k;
             EXPECT_LT(stream.size(), in.size() / 200);
         }},
        {"long zero runs in the character lengths", [] {
             // Literals 0x00 and 0xFF and matches of 256 bytes only: 508
             // lengths of zero between the used symbols.
             Bytes b;
             for (int i = 0; i < 40; ++i) {
                 const Bytes run = Repeat(i % 2 ? 0xFF : 0x00, 257 + 256 * (i % 3));
                 b.insert(b.end(), run.begin(), run.end());
             }
             return b;
         }, {},
         [](const Bytes&, const Bytes&, const SqueezeStats& s) { EXPECT_EQ(s.BlockSymbols.size(), 1u); }},
        {"all 14 distance classes", EveryDistanceClass, {},
         [](const Bytes&, const Bytes&, const SqueezeStats& s) {
             for (int k = 0; k < 14; ++k) EXPECT_GT(s.ClassUses[k], 0u) << "class " << k;
         }},
        {"incompressible data", [] { return RandomBytes(100000, 3); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats& s) {
             EXPECT_GT(stream.size(), in.size() * 99 / 100);
             EXPECT_LE(Largest(s.BlockSymbols), kSqueezeMaxBlockSymbols);
         }},
        {"blocks of the default cap", [] { return NoRepeatedTriples(65536); },
         WithBlocks(kSqueezeMaxBlockSymbols, false, 65536),
         [](const Bytes&, const Bytes&, const SqueezeStats& s) {
             EXPECT_EQ(s.BlockSymbols, (std::vector<std::uint32_t>{14544, 14544, 14544, 14544, 7360}));
         }},
        {"the format's largest block and a block of one symbol", [] { return NoRepeatedTriples(65536); },
         WithBlocks(65535, false, 65536),
         [](const Bytes&, const Bytes&, const SqueezeStats& s) {
             EXPECT_EQ(s.BlockSymbols, (std::vector<std::uint32_t>{65535, 1}));
         }},
        {"a small cap", [] { return ReadBytes(CodecData("lh5/v12_4011_netboot_rom_57k.bin")); }, WithBlocks(300, true),
         [](const Bytes&, const Bytes&, const SqueezeStats& s) {
             EXPECT_LE(Largest(s.BlockSymbols), 300u);
             EXPECT_GT(s.BlockSymbols.size(), 50u);
         }},
        {"no block below the smallest split", AlternatingAlphabets, {},
         [](const Bytes&, const Bytes&, const SqueezeStats& s) {
             EXPECT_GT(s.BlockSymbols.size(), 1u);
             EXPECT_GE(Smallest(s.BlockSymbols), kSqueezeMinBlockSymbols);
         }},
        {"640 x 480 picture: five segments, blocks chosen over all of them", CheckerPicture, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats& s) {
             ASSERT_EQ(in.size(), 153660u);
             EXPECT_EQ(s.Segments, 5u);
             EXPECT_EQ(s.Groups, 1u);
             EXPECT_LT(stream.size(), BitExactSize(in) * 92 / 100);  // at least 8% smaller
             // Ending a block at every segment's end costs more.
             SqueezeOptions apart;
             apart.GroupBytes = apart.SegmentBytes;
             EXPECT_LT(stream.size(), SqueezeStream(ByteView(in), apart).size());
         }},
        {"runs of one byte, 1 to 600 long, over two groups", [] { return VaryingRuns(300000); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats& s) {
             EXPECT_EQ(s.Groups, 2u);
             EXPECT_LT(stream.size(), BitExactSize(in));
         }},
        {"character-cell picture of 582 bytes", [] { return ReadBytes(CodecData("lh5/v04_4002_epa_logo_small.bin")); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats& s) {
             EXPECT_EQ(s.BlockSymbols.size(), 1u);
             EXPECT_LT(stream.size() * 100, BitExactSize(in) * 96);  // at least 4% smaller
         }},
        {"character-cell picture of 1,602 bytes", [] { return ReadBytes(CodecData("epa-cell/energy_17x6.bin")); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats&) {
             EXPECT_LT(stream.size() * 100, BitExactSize(in) * 96);
         }},
        {"logo bitmap", [] { return ReadBytes(CodecData("lh5-expand-only/v05_4000_logo.bin")); }, {},
         [](const Bytes& in, const Bytes& stream, const SqueezeStats&) {
             Bytes exact(in.size());
             const CompressResult r = CompressStream(ByteView(in), exact.data(), exact.size(), false);
             ASSERT_FALSE(r.Unpackable);
             EXPECT_LT(stream.size(), r.BytesWritten * 90 / 100);  // at least 10% smaller
         }},
    };
}

TEST(Squeeze, StreamsExpandExactlyWithinTheDecodersLimits) {
    const bool lhasa = LhasaInstalled();
    for (const LimitCase& c : LimitCases()) {
        SCOPED_TRACE(c.Name);
        const Bytes input = c.Input();
        SqueezeStats stats;
        const Bytes stream = SqueezeStream(ByteView(input), c.Options, &stats);
        std::size_t symbols = 0;
        for (std::uint32_t b : stats.BlockSymbols) {
            EXPECT_GE(b, 1u);
            EXPECT_LE(b, std::min<std::size_t>(c.Options.MaxBlockSymbols, 65535));
            symbols += b;
        }
        EXPECT_LE(symbols, input.size());
        EXPECT_LE(stats.LongestCode, 16u);
        // The bits the tables were chosen by are the bits written.
        EXPECT_EQ((stats.HeaderBits + stats.DataBits + 7) / 8, stream.size());
        EXPECT_TRUE(Expand(ByteView(input), stream) == input);
        c.Check(input, stream, stats);
        if (lhasa && !input.empty()) ExpectLhasaExpands(ByteView(input), stream);
    }
}

// Kraft sum of the lengths in units of 2^-limit: 2^limit for a complete code.
std::uint64_t KraftUnits(const std::vector<std::uint8_t>& len, int limit) {
    std::uint64_t sum = 0;
    for (std::uint8_t l : len)
        if (l) sum += 1ull << (limit - l);
    return sum;
}

TEST(Squeeze, CodeLengthsAreCompleteAndWithinTheLimit) {
    // Fibonacci counts: plain Huffman lengths would reach 29.
    std::vector<std::uint32_t> fib{1, 1};
    while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    struct Case {
        const char* Name;
        std::vector<std::uint32_t> Counts;
        int Limit;
        int Longest;  // the longest length expected
    };
    std::vector<std::uint32_t> sparse(510, 0);
    sparse[3] = 5;
    sparse[509] = 1;
    const std::vector<Case> cases = {
        {"Fibonacci counts, limit 16", fib, 16, 16},
        {"Fibonacci counts, limit 5 (the shortest that holds 30)", fib, 5, 5},
        {"two symbols far apart", sparse, 16, 1},
        {"510 equal counts, limit 9", std::vector<std::uint32_t>(510, 7), 9, 9},
        {"no limit reached", {10, 10, 10, 10}, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::uint8_t> len = SqueezeCodeLengthsForTesting(c.Counts, c.Limit);
        EXPECT_EQ(*std::max_element(len.begin(), len.end()), c.Longest);
        EXPECT_EQ(KraftUnits(len, c.Limit), 1ull << c.Limit);
        for (std::size_t s = 0; s < len.size(); ++s) EXPECT_EQ(len[s] == 0, c.Counts[s] == 0) << "symbol " << s;
    }
    // The limited code costs no more than a simple prefix code within the
    // limit: the 17 rarest symbols get 16 bits, the others 15, 14, ..., 3.
    const std::vector<std::uint8_t> limited = SqueezeCodeLengthsForTesting(fib, 16);
    std::uint64_t bits = 0, flat = 0;
    for (std::size_t s = 0; s < fib.size(); ++s) bits += static_cast<std::uint64_t>(fib[s]) * limited[s];
    for (std::size_t s = 0; s < fib.size(); ++s) flat += static_cast<std::uint64_t>(fib[s]) * (s < 17 ? 16 : 16 - (s - 16));
    EXPECT_LE(bits, flat);
    // One symbol, or none: no code at all.
    EXPECT_EQ(KraftUnits(SqueezeCodeLengthsForTesting({0, 9, 0}, 16), 16), 0u);
    EXPECT_EQ(KraftUnits(SqueezeCodeLengthsForTesting({0, 0}, 16), 16), 0u);
}

// What lengths cost with their table entries: count times length, plus the
// entry of each length used.
std::uint64_t JointCost(const std::vector<std::uint32_t>& counts, const std::vector<std::uint32_t>& entry,
                        const std::vector<std::uint8_t>& len) {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (len[s]) bits += static_cast<std::uint64_t>(counts[s]) * len[s] + entry[len[s]];
    return bits;
}

// The least such cost over every complete code within the limit, by trying
// them all (a few symbols only).
std::uint64_t LeastJointCost(const std::vector<std::uint32_t>& counts, const std::vector<std::uint32_t>& entry, int limit) {
    std::vector<std::size_t> used;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s]) used.push_back(s);
    std::vector<std::uint8_t> len(counts.size(), 0);
    std::uint64_t best = ~0ull;
    const std::function<void(std::size_t, std::uint64_t)> place = [&](std::size_t i, std::uint64_t kraft) {
        if (i == used.size()) {
            if (kraft == 1ull << limit) best = std::min(best, JointCost(counts, entry, len));
            return;
        }
        for (int l = 1; l <= limit; ++l) {
            const std::uint64_t k = kraft + (1ull << (limit - l));
            if (k > 1ull << limit) continue;
            len[used[i]] = static_cast<std::uint8_t>(l);
            place(i + 1, k);
        }
        len[used[i]] = 0;
    };
    place(0, 0);
    return best;
}

TEST(Squeeze, JointLengthsCostLeastWithTheirEntries) {
    std::vector<std::uint32_t> smallTable(17);  // a pt or distance table: 3 bits up to 6, then one more a length
    for (int l = 1; l <= 16; ++l) smallTable[static_cast<std::size_t>(l)] = l <= 6 ? 3 : static_cast<std::uint32_t>(l - 3);
    std::vector<std::uint32_t> oneCheap(17, 6);  // one length sent in no bits, the others in 6
    oneCheap[3] = 0;
    std::vector<std::uint32_t> growing(17);
    for (int l = 1; l <= 16; ++l) growing[static_cast<std::size_t>(l)] = static_cast<std::uint32_t>(2 * l);
    const struct {
        const char* Name;
        std::vector<std::uint32_t> Counts;
        std::vector<std::uint32_t> Entry;
        int Limit;
    } cases[] = {
        {"skewed counts under the small tables' entries", {40, 1, 1, 1, 9, 3}, smallTable, 7},
        {"one length free: more symbols than it holds", {5, 4, 3, 3, 2, 1}, oneCheap, 6},
        {"equal counts, dearer entries for longer codes", {1, 1, 1, 1, 1}, growing, 5},
        {"unused symbols in between", {7, 0, 2, 0, 0, 1, 1}, oneCheap, 4},
        {"entries that outweigh the data", {100, 1, 1, 1, 1, 1, 1}, growing, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::uint8_t> len = SqueezeJointLengthsForTesting(c.Counts, c.Entry, c.Limit);
        ASSERT_EQ(len.size(), c.Counts.size());
        for (std::size_t s = 0; s < len.size(); ++s) {
            EXPECT_EQ(len[s] == 0, c.Counts[s] == 0) << "symbol " << s;
            EXPECT_LE(len[s], c.Limit) << "symbol " << s;
        }
        EXPECT_EQ(KraftUnits(len, c.Limit), 1ull << c.Limit);
        EXPECT_EQ(JointCost(c.Counts, c.Entry, len), LeastJointCost(c.Counts, c.Entry, c.Limit));
    }

    // 160 symbols (the most it takes) with counts that plain Huffman would
    // give codes past 16 bits: a complete code within 16 bits, costing no
    // more than the length-limited Huffman code with the same entries.
    std::vector<std::uint32_t> many(160);
    for (std::size_t s = 0; s < many.size(); ++s) many[s] = s < 24 ? 1u << (s < 20 ? s : 20) : 1 + static_cast<std::uint32_t>(s % 5);
    const std::vector<std::uint8_t> len = SqueezeJointLengthsForTesting(many, smallTable, 16);
    ASSERT_EQ(len.size(), many.size());
    EXPECT_EQ(KraftUnits(len, 16), 1ull << 16);
    EXPECT_LE(*std::max_element(len.begin(), len.end()), 16);
    EXPECT_LE(JointCost(many, smallTable, len), JointCost(many, smallTable, SqueezeCodeLengthsForTesting(many, 16)));
    // Past 160 symbols, and below two, it leaves the choice to the limits.
    many.push_back(3);
    EXPECT_TRUE(SqueezeJointLengthsForTesting(many, smallTable, 16).empty());
    EXPECT_TRUE(SqueezeJointLengthsForTesting({0, 5, 0}, smallTable, 16).empty());
}

TEST(Squeeze, ThreadsDoNotChangeTheStream) {
    Bytes modules;
    for (const char* v : {"v07_4004_scsi_rom_44k", "v12_4011_netboot_rom_57k", "v14_4080_vga_rom_32k",
                          "v15_4080_vga_rom_48k", "v02_4001_cpucode_52k"}) {
        const Bytes b = ReadBytes(CodecData(std::string("lh5/") + v + ".bin"));
        modules.insert(modules.end(), b.begin(), b.end());
    }
    SqueezeOptions smallGroups;  // many groups and segments from a short input
    smallGroups.SegmentBytes = 4096;
    smallGroups.GroupBytes = 24 * 1024;
    const struct {
        const char* Name;
        Bytes Input;
        SqueezeOptions Options;
        std::uint32_t Groups;
        std::uint32_t Segments;
    } cases[] = {
        {"five modules: one group of eight segments", modules, {}, 1, 8},
        {"the first 96 KB of them in groups of six small segments", Bytes(modules.begin(), modules.begin() + 96 * 1024),
         smallGroups, 4, 24},
        {"a 640 x 480 picture", CheckerPicture(), {}, 1, 5},
        {"a small picture, squeezed from several starts side by side",
         ReadBytes(CodecData("epa-cell/energy_17x6.bin")), {}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SqueezeOptions o = c.Options;
        o.Threads = 1;
        SqueezeStats stats;
        const Bytes one = SqueezeStream(ByteView(c.Input), o, &stats);
        EXPECT_EQ(stats.Segments, c.Segments);
        EXPECT_EQ(stats.Groups, c.Groups);
        EXPECT_TRUE(Expand(ByteView(c.Input), one) == c.Input);
        // One thread carries its finder through all segments; two and five
        // take runs of different lengths, each warming a finder up.
        for (int threads : {2, 5}) {
            o.Threads = threads;
            EXPECT_TRUE(one == SqueezeStream(ByteView(c.Input), o)) << threads << " threads";
        }
    }
}

// The finder's match in every distance class at every position, against an
// exhaustive search of the window: each match is real and lies in its class,
// and it is the class's longest unless a nearer class holds one at least as
// long (the finder's path then meets that one instead).
TEST(Squeeze, FinderGivesEachClassItsLongestMatch) {
    const Bytes picture = CheckerPicture();
    Bytes runs = VaryingRuns(2000);
    const Bytes noise = EveryDistanceClass();
    runs.insert(runs.end(), noise.begin(), noise.end());
    const struct {
        const char* Name;
        Bytes Input;
    } cases[] = {
        {"rows of a 640 x 480 picture", Bytes(picture.begin() + 40000, picture.begin() + 46000)},
        {"runs, then copies from every class", runs},
        {"an option ROM", ReadBytes(CodecData("lh5/v13_4027_nno_rom.bin"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes& in = c.Input;
        const std::size_t n = in.size();
        ASSERT_GT(n, 4000u);
        const auto found = SqueezeMatchesForTesting(ByteView(in));
        ASSERT_EQ(found.size(), n);
        // best[i][k]: the longest agreement of class k at position i, found
        // distance by distance from the end (agree: how far position i and
        // i - d agree, counted from the right).
        std::vector<std::array<std::size_t, 14>> best(n);
        for (std::size_t d = 1; d <= 8192 && d < n; ++d) {
            const std::size_t k = static_cast<std::size_t>(std::bit_width(d - 1));
            std::size_t agree = 0;
            for (std::size_t i = n; i-- > d;) {
                agree = in[i] == in[i - d] ? agree + 1 : 0;
                best[i][k] = std::max(best[i][k], std::min<std::size_t>(agree, 256));
            }
        }
        std::size_t missed = 0, longest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t nearer = 0;  // the longest match of the classes below k
            for (std::size_t k = 0; k < 14; ++k) {
                const SqueezeMatch m = found[i][k];
                const std::size_t expect = best[i][k] >= 3 ? best[i][k] : 0;
                if (m.Len) {
                    ASSERT_GE(m.Len, 3u);
                    ASSERT_LE(m.Dist + 1u, i);
                    ASSERT_EQ(std::bit_width(static_cast<unsigned>(m.Dist)), static_cast<int>(k));
                    ASSERT_TRUE(std::equal(in.begin() + i, in.begin() + i + m.Len, in.begin() + (i - m.Dist - 1)))
                        << "position " << i << " class " << k;
                }
                if (m.Len != expect) {
                    ASSERT_LT(m.Len, expect) << "position " << i << " class " << k;
                    ASSERT_GE(nearer, expect) << "position " << i << " class " << k;
                    ++missed;
                }
                longest = std::max<std::size_t>(longest, m.Len);
                nearer = std::max(nearer, best[i][k]);
            }
        }
        EXPECT_GE(longest, 32u);
        RecordProperty(std::string(c.Name) + " dominated", static_cast<int>(missed));
    }
}

std::vector<std::string> RealVectors() {
    std::vector<std::string> files;
    for (const char* dir : {"lh5", "lh5-expand-only", "bitmaps"})
        for (const auto& e : std::filesystem::directory_iterator(CodecData(dir))) {
            const std::string p = e.path().string();
            if (e.path().extension() != ".lzh") files.push_back(p);
        }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Squeeze, RealModulesNeverGrowAndShrinkInTotal) {
    std::uint64_t exactTotal = 0, squeezedTotal = 0;
    const std::vector<std::string> files = RealVectors();
    ASSERT_GE(files.size(), 25u);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const Bytes input = ReadBytes(f);
        Bytes exact, squeezed;
        BeginCapture();
        const MemberStats e = PackArchive(ByteView(input), 0, "data.bin", "4001:0", exact);
        const MemberStats s = PackArchiveSqueezed(ByteView(input), 0, "data.bin", "4001:0", squeezed);
        EndCapture();
        EXPECT_LE(squeezed.size(), exact.size());
        EXPECT_LE(s.PackedSize, e.PackedSize);
        exactTotal += e.PackedSize;
        squeezedTotal += s.PackedSize;
        Bytes back;
        MemberHeader header;
        ASSERT_TRUE(ExpandArchive(ByteView(squeezed), back, &header));
        EXPECT_TRUE(back == input);
        EXPECT_EQ(header.DataCrc, Crc16(ByteView(input)));
        EXPECT_EQ(header.PackedSize, squeezed.size() - header.TotalSize() - 1);
    }
    // At least 1.5% smaller in total.
    EXPECT_LT(squeezedTotal * 1000, exactTotal * 985) << squeezedTotal << " of " << exactTotal;
}

TEST(Squeeze, ArchiveStoresWhatDoesNotPay) {
    struct Case {
        const char* Name;
        Bytes Input;
        int PackMode;
        bool Stored;
    };
    const Case cases[] = {
        {"random bytes", RandomBytes(5000, 8), 0, true},
        {"empty", {}, 0, true},
        {"two bytes", {1, 2}, 0, true},
        {"storing asked for", Repeat(0x55, 5000), 2, true},
        {"a run", Repeat(0x55, 5000), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes archive;
        BeginCapture();
        const MemberStats s = PackArchiveSqueezed(ByteView(c.Input), c.PackMode, "data.bin", "4001:0", archive);
        EndCapture();
        EXPECT_EQ(s.Stored, c.Stored);
        Bytes back;
        MemberHeader header;
        ASSERT_TRUE(ExpandArchive(ByteView(archive), back, &header));
        EXPECT_EQ(header.IsStored(), c.Stored);
        EXPECT_TRUE(back == c.Input);
        EXPECT_EQ(archive.back(), 0);
    }
}

TEST(Squeeze, ProgressLineGivesTheKeptFigure) {
    const Bytes input = Repeat(0x55, 5000);
    Bytes archive;
    BeginCapture();
    const MemberStats s = PackArchiveSqueezed(ByteView(input), 1, "logo.bin", "4001:0", archive);
    const std::string out = EndCapture().out;
    const std::uint32_t figure = CompressionFigure(s.PackedSize, s.OriginalSize);
    EXPECT_NE(out.find("Adding logo.bin"), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(figure / 10) + "." + std::to_string(figure % 10) + "%"), std::string::npos) << out;
}

TEST(Squeeze, LhasaExpandsSqueezedArchives) {
    if (!LhasaInstalled()) GTEST_SKIP() << "lhasa is not installed";
    for (const std::string& f : RealVectors()) {
        SCOPED_TRACE(f);
        const Bytes input = ReadBytes(f);
        ExpectLhasaExpands(ByteView(input), SqueezeStream(ByteView(input)));
    }
}

}  // namespace
}  // namespace modfuse
