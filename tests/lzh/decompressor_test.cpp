#include "lzh/decompressor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_util.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::BitWriter;
using codec_testing::TextBytes;

struct Expanded {
    bool threw = false;
    std::string error;
    bool expanded = false;
    Bytes out;
    CapturedOutput channels;
};

Expanded ExpandStream(const Bytes& data, std::uint32_t originalSize, const char* method = "-lh5-", std::uint32_t packed = 0) {
    MemberHeader h;
    std::memcpy(h.MethodId, method, 5);
    h.PackedSize = packed ? packed : static_cast<std::uint32_t>(data.size());
    h.OriginalSize = originalSize;
    h.MemberName = "t.bin";
    Expanded e;
    BeginCapture();
    try {
        ExpandResult r = ExpandMember(ByteView(data), h, [&](const std::uint8_t* b, std::size_t n) {
            e.out.insert(e.out.end(), b, b + n);
        });
        e.expanded = r.Expanded;
        h.DataCrc = r.Crc;
    } catch (const CodecError& err) {
        e.threw = true;
        e.error = err.what();
    }
    e.channels = EndCapture();
    return e;
}

// Writes a block header whose length code, character code and distance code
// each consist of a single symbol (count fields 0).
void SingleSymbolTables(BitWriter& w, unsigned count, unsigned symbol, unsigned distanceClass = 0) {
    w.Put(16, count);
    w.Put(5, 0);
    w.Put(5, 0);
    w.Put(9, 0);
    w.Put(9, symbol);
    w.Put(4, 0);
    w.Put(4, distanceClass);
}

TEST(Decompressor, SingleSymbolBlockConsumesNoBits) {
    BitWriter w;
    SingleSymbolTables(w, 6, 'z');
    // A second block follows at once: no bits were taken by the six symbols.
    SingleSymbolTables(w, 2, 'y');
    Expanded e = ExpandStream(w.Finish(), 8);
    EXPECT_FALSE(e.threw) << e.error;
    EXPECT_EQ(e.out, TextBytes("zzzzzzyy"));
    EXPECT_EQ(e.channels.err.find("CRC error"), 0u);  // the header's CRC (0) is not that of the bytes
}

// Length code with the special zero count: lengths 4, 0, 4, then the count 3
// sets symbols 3-5 to 0; then 1, 2, 3 for symbols 6-8. The character lengths
// are a run of 97 zeros (symbol 2) and sixteen lengths of 4 ('a'-'p').
TEST(Decompressor, ReadsLengthCodesAndZeroRuns) {
    BitWriter w;
    w.Put(16, 16);
    w.Put(5, 9);
    w.Put(3, 4), w.Put(3, 0), w.Put(3, 4);
    w.Put(2, 3);
    w.Put(3, 1), w.Put(3, 2), w.Put(3, 3);
    // Canonical length codes: 6 -> 0, 7 -> 10, 8 -> 110, 0 -> 1110, 2 -> 1111.
    w.Put(9, 113);
    w.Put(4, 0b1111), w.Put(9, 97 - 20);
    for (int i = 0; i < 16; ++i) w.Put(1, 0);
    w.Put(4, 0), w.Put(4, 0);
    for (unsigned c = 0; c < 16; ++c) w.Put(4, c);
    Expanded e = ExpandStream(w.Finish(), 16);
    EXPECT_FALSE(e.threw) << e.error;
    EXPECT_EQ(e.out, TextBytes("abcdefghijklmnop"));
}

// Matches: distance value 0 repeats the last byte, class 1 is exactly 1,
// class 2 carries one extra bit, symbol 509 copies 256 bytes.
TEST(Decompressor, CopiesMatches) {
    auto lit = [](char c) { return CompressorToken{static_cast<std::uint16_t>(c), 0}; };
    auto match = [](int length, int distance) {
        return CompressorToken{static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance)};
    };
    struct Case {
        std::string name;
        std::vector<CompressorToken> tokens;
        std::string expected;
    } cases[] = {
        {"literal and 5 at 0", {lit('q'), match(5, 0)}, "qqqqqq"},
        {"class 1", {lit('a'), lit('b'), match(3, 1)}, "ababa"},
        {"class 2, value 2", {lit('a'), lit('b'), lit('c'), lit('d'), match(3, 2)}, "abcdbcd"},
        {"class 2, value 3", {lit('a'), lit('b'), lit('c'), lit('d'), match(3, 3)}, "abcdabc"},
        {"256 bytes", {lit('x'), match(256, 0)}, std::string(257, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expanded e = ExpandStream(EncodeBlockForTesting(c.tokens), static_cast<std::uint32_t>(c.expected.size()));
        EXPECT_FALSE(e.threw) << e.error;
        EXPECT_EQ(e.out, TextBytes(c.expected));
    }
}

// Copies that run over the ends of output chunks, in members of 600 KB:
// long matches of repeated noise, and runs of fresh noise (literals) after
// short copies of what came before, so that many literals follow a match
// near a chunk's end. Expanded in place and through the sink.
TEST(Decompressor, MatchesAcrossChunks) {
    Bytes repeated;
    const Bytes noise = codec_testing::RandomBytes(3001, 5);
    while (repeated.size() < 600000) repeated.insert(repeated.end(), noise.begin(), noise.end());
    Bytes mixed;
    const Bytes fresh = codec_testing::RandomBytes(600000, 9);
    for (std::size_t i = 0; mixed.size() < 600000; i += 700) {
        mixed.insert(mixed.end(), fresh.begin() + static_cast<std::ptrdiff_t>(i), fresh.begin() + static_cast<std::ptrdiff_t>(i + 700));
        const std::size_t from = mixed.size() - 700 + i % 200;
        for (std::size_t k = 0; k < 20 + i % 13; ++k) mixed.push_back(mixed[from + k]);
    }
    for (const Bytes* input : {&repeated, &mixed}) {
        Bytes archive;
        PackArchive(ByteView(*input), 0, "big", "0:0", archive);
        Bytes out;
        BeginCapture();
        EXPECT_TRUE(ExpandArchive(ByteView(archive), out));
        EXPECT_EQ(EndCapture().err, "");
        EXPECT_TRUE(out == *input);
        std::size_t pos = 0;
        MemberHeader h;
        ASSERT_TRUE(ReadMemberHeader(ByteView(archive), pos, h));
        const Expanded e = ExpandStream(Bytes(archive.begin() + static_cast<std::ptrdiff_t>(pos), archive.end()), h.OriginalSize);
        EXPECT_FALSE(e.threw) << e.error;
        EXPECT_TRUE(e.out == *input);
    }
}

// What a token list expands to: literals, and copies from distance + 1
// bytes back, where bytes before the first read as zeros.
Bytes ExpandTokens(const std::vector<CompressorToken>& tokens) {
    Bytes out;
    for (const CompressorToken& t : tokens) {
        if (t.Symbol < 256) {
            out.push_back(static_cast<std::uint8_t>(t.Symbol));
            continue;
        }
        for (int i = 0; i < t.Symbol - 253; ++i) {
            const std::size_t back = std::size_t{t.Distance} + 1;
            out.push_back(out.size() >= back ? out[out.size() - back] : 0);
        }
    }
    return out;
}

// Symbols in rounds, each as often as `counts` says.
std::vector<std::uint16_t> InRounds(const std::vector<std::uint16_t>& symbols, const std::vector<int>& counts) {
    std::vector<std::uint16_t> out;
    if (counts.empty()) return out;
    for (int round = 0; round < counts.back(); ++round) {
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (round < counts[i]) out.push_back(symbols[i]);
        }
    }
    return out;
}

// Codes around the widths of the decoder's tables: 12 bits for characters
// and match lengths, 8 for distance classes, longer codes continuing in
// trees. Counts that grow like the Fibonacci numbers give one code of every
// length from the longest down to 1 bit, and the rounds put every code after
// every other one somewhere. Expanded through the sink and in place.
TEST(Decompressor, CodeLengthsAroundTheTableWidths) {
    auto fibonacci = [](std::size_t n) {
        std::vector<int> f = {1, 1};
        while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
        f.resize(n);
        return f;
    };
    struct Case {
        std::string name;
        std::vector<std::uint16_t> symbols;  // the rarest first
        int distanceClasses;                 // > 0: matches over that many classes, the rarest highest
    } cases[] = {
        // 17 symbols: code lengths 16, 16, 15, ..., 1.
        {"literals of 1 to 16 bits", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'}, 0},
        {"match lengths of 1 to 16 bits",
         {509, 256, 300, 'x', 400, 257, 350, 'y', 258, 259, 'z', 260, 261, 262, 263, 264, 265}, 0},
        // Classes 9 to 0: code lengths 9, 9, 8, ..., 1; then 13 to 0.
        {"distance classes of 1 to 9 bits", {}, 10},
        {"distance classes of 1 to 13 bits", {}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CompressorToken> tokens;
        for (std::uint16_t s : InRounds(c.symbols, fibonacci(c.symbols.size()))) tokens.push_back({s, 0});
        if (c.distanceClasses > 0) {
            tokens.push_back({'a', 0});
            std::vector<std::uint16_t> classes;
            for (int k = c.distanceClasses - 1; k >= 0; --k) classes.push_back(static_cast<std::uint16_t>(k));
            unsigned i = 0;
            for (std::uint16_t k : InRounds(classes, fibonacci(classes.size()))) {
                // A value of the class: 0, 1, or from 2^(k-1) up to below 2^k.
                const unsigned value = k < 2 ? k : (1u << (k - 1)) + (++i * 37) % (1u << (k - 1));
                tokens.push_back({static_cast<std::uint16_t>(256 + i % 7), static_cast<std::uint16_t>(value)});
            }
        }
        const Bytes expected = ExpandTokens(tokens);
        const Bytes stream = EncodeBlockForTesting(tokens);
        Expanded e = ExpandStream(stream, static_cast<std::uint32_t>(expected.size()));
        EXPECT_FALSE(e.threw) << e.error;
        EXPECT_TRUE(e.out == expected);

        MemberHeader h;
        std::memcpy(h.MethodId, "-lh5-", 5);
        h.PackedSize = static_cast<std::uint32_t>(stream.size());
        h.OriginalSize = static_cast<std::uint32_t>(expected.size());
        h.DataCrc = Crc16(ByteView(expected));
        Bytes inPlace;
        BeginCapture();
        EXPECT_TRUE(ExpandMemberInto(ByteView(stream), h, inPlace).Expanded);
        EXPECT_EQ(EndCapture().err, "");
        EXPECT_TRUE(inPlace == expected);
    }
}

// The longest fields in a row: a literal of 12 bits (the longest the table
// holds), a match whose length code has 16 bits, its distance class of 13
// bits with 11 or 12 extra bits, then a code of 14 or 15 bits: 53 bits
// before the last one's first bit. The counts of the Fibonacci numbers give
// those lengths; the rarest symbols are matches, the most frequent one is
// the match that carries the other distances.
TEST(Decompressor, TheLongestFieldsInARow) {
    std::vector<int> fib = {1, 1};
    while (fib.size() < 17) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    // Rarest first: code lengths 16, 16, 15, 14, ..., 1.
    const std::vector<std::uint16_t> symbols = {509, 300, 'c', 'd', 'e', 'l', 'g', 'h', 'i', 'j', 'k', 'm', 'n', 'o', 'p', 'r', 260};
    // Distance classes 13 and 12 once each (13 bits), the others by the
    // Fibonacci numbers too, class 0 the most frequent.
    std::vector<std::uint16_t> classes;
    for (int k = 11; k >= 0; --k) classes.push_back(static_cast<std::uint16_t>(k));
    std::vector<int> classCounts(fib.begin() + 2, fib.begin() + 14);
    std::vector<unsigned> distances;
    unsigned n = 0;
    for (std::uint16_t k : InRounds(classes, classCounts)) {
        distances.push_back(k < 2 ? k : (1u << (k - 1)) + (++n * 37) % (1u << (k - 1)));
    }
    std::vector<CompressorToken> rest;
    std::size_t nextDistance = 0;
    std::vector<int> counts = fib;
    counts[0] -= 1;  // 509 and 300 come in the rows below
    counts[1] -= 1;
    counts[5] -= 2;  // and two of 'l'
    counts[2] -= 1;
    counts[3] -= 1;
    for (std::uint16_t s : InRounds(symbols, counts)) {
        const std::uint16_t d = s == 260 && nextDistance < distances.size() ? static_cast<std::uint16_t>(distances[nextDistance++]) : 0;
        rest.push_back({s, d});
    }
    ASSERT_EQ(nextDistance, distances.size());
    std::vector<CompressorToken> tokens = {
        {'l', 0}, {509, 4096 + 3001}, {'c', 0},  // class 13: 12 extra bits
        {'l', 0}, {300, 2048 + 1500}, {'d', 0},  // class 12: 11 extra bits
    };
    tokens.insert(tokens.end(), rest.begin(), rest.end());
    const Bytes expected = ExpandTokens(tokens);
    const Bytes stream = EncodeBlockForTesting(tokens);
    Expanded e = ExpandStream(stream, static_cast<std::uint32_t>(expected.size()));
    EXPECT_FALSE(e.threw) << e.error;
    EXPECT_TRUE(e.out == expected);
}

// A member of several chunks cut short, and damaged near its end: through
// the sink and in place the expansion ends the same way, with the same
// error and the same bytes before it (whole chunks of 128 KB), and never
// reads past the data it was given (each cut is a buffer of its own size).
TEST(Decompressor, CutMembersEndTheSameThroughTheSinkAndInPlace) {
    Bytes input;
    const Bytes noise = codec_testing::RandomBytes(3001, 5);
    const Bytes text = TextBytes("a line of words that repeat, and a few more words\n");
    while (input.size() < 400000) {
        input.insert(input.end(), noise.begin(), noise.begin() + static_cast<long>(input.size() % 2000));
        for (int i = 0; i < 20; ++i) input.insert(input.end(), text.begin(), text.end());
    }
    Bytes archive;
    PackArchive(ByteView(input), 0, "big", "0:0", archive);
    MemberHeader h;
    ASSERT_TRUE(ParseMemberHeader(ByteView(archive), h));
    const Bytes data(archive.begin() + static_cast<long>(h.TotalSize()), archive.end() - 1);
    ASSERT_EQ(data.size(), h.PackedSize);

    std::vector<Bytes> damaged;
    for (std::size_t n = 0; n <= data.size(); n += n + 64 < data.size() ? 997 : 1) {
        damaged.emplace_back(data.begin(), data.begin() + static_cast<long>(n));
    }
    for (std::size_t back = 1; back < 40; ++back) {
        damaged.push_back(data);
        damaged.back()[data.size() - back] ^= 0x5A;
    }
    std::size_t errors = 0;
    for (const Bytes& d : damaged) {
        SCOPED_TRACE("size " + std::to_string(d.size()));
        const Expanded sink = ExpandStream(d, h.OriginalSize, "-lh5-", h.PackedSize);
        Expanded inPlace;
        BeginCapture();
        try {
            inPlace.expanded = ExpandMemberInto(ByteView(d), h, inPlace.out).Expanded;
        } catch (const CodecError& err) {
            inPlace.threw = true;
            inPlace.error = err.what();
        }
        EndCapture();
        ASSERT_EQ(inPlace.threw, sink.threw);
        ASSERT_EQ(inPlace.error, sink.error);
        ASSERT_TRUE(inPlace.out == sink.out);
        if (sink.threw) {
            ++errors;
            EXPECT_EQ(sink.out.size() % (128 * 1024), 0u);
        } else {
            EXPECT_EQ(sink.out.size(), h.OriginalSize);
        }
    }
    EXPECT_GT(errors, 0u);
    EXPECT_LT(errors, damaged.size());
}

TEST(Decompressor, Methods) {
    BitWriter w;
    SingleSymbolTables(w, 3, 'k');
    const Bytes stream = w.Finish();
    struct Case {
        const char* method;
        bool expanded;
        std::string out;
        std::string err;
    } cases[] = {
        {"-lh5-", true, "kkk", ""},
        {"-lh4-", true, "kkk", ""},
        {"-lh6-", false, "", "Unknown method: 54\n"},
        {"-lh7-", false, "", "Unknown method: 55\n"},
        {"-lz5-", false, "", "Unknown method: 53\n"},
        {"-lh5x", false, "", "Unknown method: 53\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Expanded e = ExpandStream(stream, 3, c.method);
        EXPECT_FALSE(e.threw);
        EXPECT_EQ(e.expanded, c.expanded);
        EXPECT_EQ(e.out, TextBytes(c.out));
        if (c.expanded) {
            EXPECT_EQ(e.channels.err.rfind("CRC error", 0), 0u);
        } else {
            EXPECT_EQ(e.channels.err, c.err);
        }
    }
    Expanded empty = ExpandStream({}, 0);
    EXPECT_TRUE(empty.expanded);
    EXPECT_TRUE(empty.out.empty());
    EXPECT_EQ(empty.channels.err, "");
}

TEST(Decompressor, StoredMembers) {
    const Bytes data = codec_testing::RandomBytes(20000, 9);
    Expanded whole = ExpandStream(data, 20000, "-lh0-");
    EXPECT_EQ(whole.out, data);
    // Stored data is read as a stream, whatever PackedSize says.
    Expanded past = ExpandStream(data, 20000, "-lh0-", 10);
    EXPECT_EQ(past.out, data);
    // Short: the whole pieces of 8192 are written, then "Can't read".
    Expanded shortData = ExpandStream(data, 30000, "-lh0-");
    EXPECT_TRUE(shortData.threw);
    EXPECT_EQ(shortData.error, "Can't read");
    EXPECT_EQ(shortData.out.size(), 16384u);
}

// Streams that no encoder writes are refused, never followed.
TEST(Decompressor, DamagedTablesAreBadTables) {
    struct Case {
        std::string name;
        std::function<void(BitWriter&)> write;
    } cases[] = {
        {"length-code count 20", [](BitWriter& w) { w.Put(16, 1), w.Put(5, 20); }},
        {"length code 19 in a single-symbol table", [](BitWriter& w) { w.Put(16, 1), w.Put(5, 0), w.Put(5, 19); }},
        {"length 17",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 1);
             w.Put(3, 7), w.Put(11, 0b11111111110);
         }},
        {"lengths over-full", [](BitWriter& w) { w.Put(16, 1), w.Put(5, 3), w.Put(9, 0b001001001); }},
        {"lengths under-full", [](BitWriter& w) { w.Put(16, 1), w.Put(5, 3), w.Put(9, 0b001000010); }},
        {"character count 511",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 0), w.Put(5, 0);
             w.Put(9, 511);
         }},
        {"character symbol 510 in a single-symbol table",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 0), w.Put(5, 0);
             w.Put(9, 0), w.Put(9, 510);
         }},
        {"zero run past 510 lengths",
         [](BitWriter& w) {
             // Length code: symbols 2 and 3 of length 1 (codes 0 and 1).
             w.Put(16, 1), w.Put(5, 4);
             w.Put(3, 0), w.Put(3, 0), w.Put(3, 1), w.Put(2, 0), w.Put(3, 1);
             w.Put(9, 510);
             w.Put(1, 0), w.Put(9, 491);  // a run of 511
         }},
        {"all character lengths zero",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 0), w.Put(5, 0);  // every length code is symbol 0
             w.Put(9, 20);
         }},
        {"distance count 15",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 0), w.Put(5, 0);
             w.Put(9, 0), w.Put(9, 'a');
             w.Put(4, 15);
         }},
        {"distance class 14 in a single-symbol table",
         [](BitWriter& w) {
             w.Put(16, 1), w.Put(5, 0), w.Put(5, 0);
             w.Put(9, 0), w.Put(9, 'a');
             w.Put(4, 0), w.Put(4, 14);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.write(w);
        for (int i = 0; i < 8; ++i) w.Put(8, 0);
        Expanded e = ExpandStream(w.Finish(), 100);
        EXPECT_TRUE(e.threw);
        EXPECT_EQ(e.error, "Bad table");
    }
}

// Past the member data zero bits come in: a block count that is not used up
// and a stream cut short still give OriginalSize bytes.
TEST(Decompressor, StopsAtOriginalSize) {
    BitWriter w;
    SingleSymbolTables(w, 60000, 'r');
    Expanded e = ExpandStream(w.Finish(), 5);
    EXPECT_EQ(e.out, TextBytes("rrrrr"));
    // No data at all: zero bits give a block of 65536 symbols 0, and so on.
    Expanded none = ExpandStream({}, 70000);
    EXPECT_FALSE(none.threw);
    EXPECT_EQ(none.out, Bytes(70000, 0));
}

// A stream that keeps asking for data after its end is damaged: the decoder
// stops with "Can't read" instead of making gigabytes of fill. The archive
// here came out of the fuzzer: 14 KB that asked for 4 GB. Such a claim is now
// refused before any byte is expanded; under the 16 MiB bound the decoder's
// own check still ends the stream.
TEST(Decompressor, StreamsThatRunFarPastTheirDataAreRefused) {
    Bytes hostile = codec_testing::ReadBytes(codec_testing::CodecData("regress/archive-endless-fill.lzh"));
    Bytes out;
    try {
        ExpandArchive(ByteView(hostile), out);
        ADD_FAILURE() << "expanded " << out.size() << " bytes";
    } catch (const CodecError& e) {
        EXPECT_NE(std::string(e.what()).find("its header claims 4278243328 bytes expanded"), std::string::npos)
            << e.what();
    }
    EXPECT_LE(out.capacity(), 1u << 20);  // nothing was allocated for the claim
    PutU32(hostile.data() + 11, kMaxExpandedSize);
    hostile[1] = HeaderSum(hostile.data() + 2, hostile[0]);
    try {
        ExpandArchive(ByteView(hostile), out);
        ADD_FAILURE() << "expanded " << out.size() << " bytes";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "Can't read");
    }

    // A real member whose data was cut to half its length.
    Bytes archive = codec_testing::ReadBytes(codec_testing::CodecData("lh5/v02_4001_cpucode_52k.lzh"));
    MemberHeader h;
    ASSERT_TRUE(ParseMemberHeader(ByteView(archive), h));
    const std::size_t start = h.TotalSize();
    h.PackedSize /= 2;
    Bytes cut = EncodeMemberHeader(h);
    cut.insert(cut.end(), archive.begin() + static_cast<long>(start), archive.begin() + static_cast<long>(start + h.PackedSize));
    cut.push_back(0);
    Expanded e = ExpandStream(Bytes(cut.begin() + static_cast<long>(start), cut.end() - 1), h.OriginalSize);
    EXPECT_TRUE(e.threw);
    EXPECT_EQ(e.error, "Can't read");
}

// Every single-byte change and every truncation of a few real members ends
// in a fatal codec error, or in the expansion with a CRC warning exactly when
// the CRC differs. Never a crash, a hang or a read outside the data (the
// sanitizer build checks that).
TEST(Decompressor, DamagedMembers) {
    struct Case {
        const char* stem;
        bool everyValue;  // all 255 other values, else the 8 single-bit flips
    } cases[] = {
        {"lh5/v04_4002_epa_logo_small", true},
        {"lh5/v23_2e76_tiny", true},
        {"lh5/v25_6ffc_stored_tiny", true},
        {"lh5/v11_400f_text_doc", false},
        {"lh5/v22_4e00_cpu_module", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const Bytes archive = codec_testing::ReadBytes(codec_testing::CodecData(std::string(c.stem) + ".lzh"));
        const Bytes expansion = codec_testing::ReadBytes(codec_testing::CodecData(std::string(c.stem) + ".bin"));
        ASSERT_FALSE(archive.empty());
        std::size_t errors = 0, warnings = 0, clean = 0;
        auto check = [&](const Bytes& damaged, const std::string& what) {
            Bytes out;
            MemberHeader h;
            BeginCapture();
            try {
                if (ExpandArchive(ByteView(damaged), out, &h)) {
                    const CapturedOutput o = EndCapture();
                    ASSERT_EQ(out.size(), h.OriginalSize) << what;
                    const bool crcDiffers = Crc16(ByteView(out)) != h.DataCrc;
                    ASSERT_EQ(o.err.rfind("CRC error", 0) == 0, crcDiffers) << what;
                    if (crcDiffers) ++warnings;
                    else ++clean;
                } else {
                    EndCapture();
                    ++errors;  // no member or an unknown method
                }
            } catch (const CodecError&) {
                EndCapture();
                ++errors;
            }
        };
        for (std::size_t i = 0; i < archive.size(); ++i) {
            for (unsigned v = 1; v < 256; ++v) {
                if (!c.everyValue && (v & (v - 1))) continue;
                Bytes damaged = archive;
                damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ v);
                check(damaged, "byte " + std::to_string(i) + " xor " + std::to_string(v));
            }
        }
        for (std::size_t n = 0; n < archive.size(); ++n) {
            check(Bytes(archive.begin(), archive.begin() + static_cast<long>(n)), "cut to " + std::to_string(n));
        }
        EXPECT_GT(errors, 0u);
        EXPECT_GT(warnings, 0u);
    }
}

}  // namespace
}  // namespace modfuse
