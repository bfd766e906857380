/*
 * Checks how whole archives are written to disk and read back, and what a user sees while that
 * happens. Each file test works in its own temporary current directory, since the functions under
 * test take and leave plain relative names such as bios.rom, tempbios.rom and original.tmp.
 * Archives are packed from repeatable input, then parsed again so that header fields, file length
 * and console text can be compared with one another. Failure cases check above all which files
 * survive untouched.
 */
#include "lzh/archive.h"

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::ReadBytes;
using codec_testing::ScratchDir;

// Each number is the current length modulo 313, so repeated calls give identical text and a test
// may call this again instead of keeping a copy. Only whole lines are added, so the result runs
// slightly past 30000 bytes.
Bytes SampleText() {
    Bytes b;
    while (b.size() < 30000) {
        const std::string line = "entry " + std::to_string(b.size() % 313) + ": some repeated words here\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// A failed parse is recorded but doesn't stop the test, so the caller's later checks then run on a
// header that was not properly filled.
MemberHeader HeaderOf(const Bytes& archive) {
    MemberHeader h;
    EXPECT_TRUE(ParseMemberHeader(ByteView(archive), h));
    return h;
}

TEST(CompressionFigure, RoundsToTenthsIn32Bits) {
    // Figures are tenths of a percent: 613 of 1000 gives 613, printed as 61.3%. 2 of 3 is 666.7
    // and rounds up to 667, 4 of 10000 is 0.4 and drops to 0, and a zero input size gives 0
    // instead of a division by zero.
    struct Case {
        std::uint32_t written, read, figure;
    } cases[] = {
        {613, 1000, 613}, {0, 0, 0},         {100, 100, 1000},   {1, 3, 333},
        {2, 3, 667},      {5, 1000, 5},      {4, 10000, 0},      {0, 5, 0},
        // Large sizes: the input is divided instead of the output multiplied.
        {429496730u, 1000000000u, 429},      {4294967295u, 4294967295u, 1000},
        {3000000000u, 4000000000u, 750},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompressionFigure(c.written, c.read), c.figure) << c.written << "/" << c.read;
    }
}

// The pack modes: bit 0x02 stores, every other bit of the low 8 shows progress.
TEST(AddToArchive, PackModes) {
    ScratchDir dir;
    ASSERT_TRUE(WriteWholeFile("text.txt", ByteView(SampleText())));
    struct Case {
        int mode;
        bool stored;
        bool progress;
    } cases[] = {{1, false, true}, {0, false, false}, {3, true, true}, {255, true, true}, {2, true, false},
                 {0x100, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string source = "text.txt";
        BeginCapture();
        // An empty name argument makes the member take the source's name.
        EXPECT_EQ(AddToArchive(source, c.mode, "", "bios.rom", "4027:0"), 0);
        const CapturedOutput o = EndCapture();
        const Bytes archive = ReadBytes("bios.rom");
        const MemberHeader h = HeaderOf(archive);
        EXPECT_EQ(h.IsStored(), c.stored);
        EXPECT_EQ(h.MemberName, "text.txt");
        // The type string is read as hexadecimal, with the suffix after the colon.
        EXPECT_EQ(h.TypeWord, 0x4027);
        EXPECT_EQ(h.TypeSuffix, 0);
        EXPECT_EQ(h.OriginalSize, SampleText().size());
        // The 3 is the size byte and sum byte, which HeaderSize leaves out, plus the zero byte
        // that ends the archive.
        EXPECT_EQ(archive.size(), h.HeaderSize + h.PackedSize + 3u);
        EXPECT_EQ(archive.back(), 0x00);
        EXPECT_EQ(h.DataCrc, Crc16(ByteView(SampleText())));
        if (c.stored) {
            EXPECT_EQ(h.PackedSize, h.OriginalSize);
        }
        const std::uint32_t r = CompressionFigure(h.PackedSize, h.OriginalSize);
        const std::string line = "Adding text.txt  " + std::to_string(r / 10) + "." + std::to_string(r % 10) + "%\n";
        EXPECT_EQ(o.out, c.progress ? line : "");
        // About 30000 bytes make three dots, one per full 8192 read; storing prints none.
        EXPECT_EQ(o.err, c.progress && !c.stored ? std::string(h.OriginalSize / 8192, '.') : "");
        EXPECT_EQ(source, "text.txt");
        EXPECT_FALSE(FileExists("tempbios.rom"));
    }
}

// Mode 1 asks for compression, but input this small can't shrink, so the member falls back to
// stored.
TEST(AddToArchive, EmptyAndTinyFilesAreStored) {
    ScratchDir dir;
    struct Case {
        Bytes content;
        const char* figure;
    } cases[] = {{{}, "0.0"}, {{0x5A}, "100.0"}, {{1, 2, 3, 4, 5, 6, 7, 8}, "100.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        ASSERT_TRUE(WriteWholeFile("small.bin", ByteView(c.content)));
        std::string source = "small.bin";
        BeginCapture();
        AddToArchive(source, 1, "VGA.ROM", "4080:0", "4080:0");
        const CapturedOutput o = EndCapture();
        const Bytes archive = ReadBytes("4080:0");
        const MemberHeader h = HeaderOf(archive);
        EXPECT_TRUE(h.IsStored());
        EXPECT_EQ(h.PackedSize, c.content.size());
        EXPECT_EQ(h.OriginalSize, c.content.size());
        EXPECT_EQ(h.MemberName, "VGA.ROM");
        // With a seven-character name the header takes 34 bytes; the last byte is the end mark.
        EXPECT_EQ(archive.size(), 34 + c.content.size() + 1);
        EXPECT_EQ(Bytes(archive.begin() + 34, archive.end() - 1), c.content);
        EXPECT_EQ(o.out, std::string("Adding VGA.ROM  ") + c.figure + "%\n");
        EXPECT_EQ(o.err, "");
    }
}

// The old file is far longer than the new archive, so leftover tail bytes or appending would show
// in the length.
TEST(AddToArchive, ReplacesAnExistingArchive) {
    ScratchDir dir;
    ASSERT_TRUE(WriteWholeFile("bios.rom", ByteView(codec_testing::RandomBytes(100000, 2))));
    ASSERT_TRUE(WriteWholeFile("a.bin", ByteView(SampleText())));
    std::string source = "a.bin";
    AddToArchive(source, 0, "", "bios.rom", "4001:0");
    const Bytes archive = ReadBytes("bios.rom");
    const MemberHeader h = HeaderOf(archive);
    EXPECT_EQ(archive.size(), h.HeaderSize + h.PackedSize + 3u);
    EXPECT_LT(archive.size(), 100000u);
}

TEST(AddToArchive, MissingSourceLeavesTheArchive) {
    ScratchDir dir;
    const Bytes old = codec_testing::TextBytes("old archive");
    ASSERT_TRUE(WriteWholeFile("bios.rom", ByteView(old)));
    std::string source = "missing.rom";
    BeginCapture();
    // The result is 0 here as well, so a caller can't tell failure by it; the emptied source
    // string is the sign.
    EXPECT_EQ(AddToArchive(source, 1, "", "bios.rom", "4080:0"), 0);
    const CapturedOutput o = EndCapture();
    EXPECT_EQ(o.err, "Can't open missing.rom\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(source, "");
    EXPECT_EQ(ReadBytes("bios.rom"), old);
    // The temporary file is left behind empty, while the old archive keeps its bytes.
    EXPECT_TRUE(FileExists("tempbios.rom"));
    EXPECT_EQ(FileLengthOf("tempbios.rom"), 0u);
}

TEST(ExtractFromArchive, RoundTripAndMessages) {
    ScratchDir dir;
    const Bytes text = SampleText();
    ASSERT_TRUE(WriteWholeFile("a.txt", ByteView(text)));
    std::string source = "a.txt";
    AddToArchive(source, 0, "", "bios.rom", "400F:0");
    ExtractFromArchive("bios.rom");
    EXPECT_EQ(ReadBytes("original.tmp"), text);
    EXPECT_TRUE(RemoveFile("bios.rom"));  // closed again

    // No member: "Unknown method: 0", an empty original.tmp.
    ASSERT_TRUE(WriteWholeFile("none.rom", ByteView(Bytes{0, 1, 2, 3})));
    BeginCapture();
    ExtractFromArchive("none.rom");
    EXPECT_EQ(EndCapture().err, "Unknown method: 0\n");
    // The earlier extraction left the full text in this file, so length 0 shows it was truncated.
    EXPECT_EQ(FileLengthOf("original.tmp"), 0u);
}

TEST(ExtractFromArchive, FatalErrorsLeaveOriginalTmp) {
    ScratchDir dir;
    Bytes archive;
    PackArchive(ByteView(SampleText()), 0, "a.txt", "0:0", archive);
    // Known content planted beforehand shows that a bad header is refused before the output file
    // is opened for writing.
    ASSERT_TRUE(WriteWholeFile("original.tmp", ByteView(codec_testing::TextBytes("before"))));
    Bytes badSum = archive;
    // The size field starts at offset 11, so this flip shifts the size by 16384 while the stored
    // header sum stays as it was.
    badSum[12] ^= 0x40;  // OriginalSize
    ASSERT_TRUE(WriteWholeFile("bad.rom", ByteView(badSum)));
    try {
        ExtractFromArchive("bad.rom");
        ADD_FAILURE() << "no error";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "Header sum error");
    }
    EXPECT_EQ(ReadBytes("original.tmp"), codec_testing::TextBytes("before"));
    EXPECT_THROW(ExtractFromArchive("nowhere.rom"), CodecError);
}

// A DataCrc that does not match the expansion: a warning on standard error,
// and the expanded bytes are kept.
TEST(ExtractFromArchive, CrcMismatchWarns) {
    ScratchDir dir;
    const Bytes text = SampleText();
    Bytes archive;
    PackArchive(ByteView(text), 0, "doc.txt", "0:0", archive);
    MemberHeader h = HeaderOf(archive);
    const std::uint16_t right = h.DataCrc;
    // XOR with a nonzero value guarantees a different CRC.
    h.DataCrc = static_cast<std::uint16_t>(right ^ 0x1234);
    // Encoding again gives a header whose sum fits the changed CRC, so extraction gets as far as
    // the data. The name is unchanged, so the length is too, and the copy below leaves the packed
    // bytes alone.
    const Bytes header = EncodeMemberHeader(h);
    std::copy(header.begin(), header.end(), archive.begin());
    ASSERT_TRUE(WriteWholeFile("crc.rom", ByteView(archive)));
    BeginCapture();
    ExtractFromArchive("crc.rom");
    const CapturedOutput o = EndCapture();
    char expected[128];
    std::snprintf(expected, sizeof expected, "CRC error: doc.txt expands with CRC %04X, its header says %04X\n", right,
                  h.DataCrc);
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(ReadBytes("original.tmp"), text);
}

}  // namespace
}  // namespace modfuse
