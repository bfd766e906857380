// Archives written here against real LHA tools: Debian's lhasa must pass them
// and expand them to the same bytes, and members that jlha compresses must
// expand here. Skipped when the tool is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "codec_test_util.h"
#include "lzh/archive.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using codec_testing::ScratchDir;

// The shell's own lookup decides: its exit status is 0 only when the name resolves to a command.
bool Installed(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command with its standard output going to `output`.
int Shell(const std::string& command, const std::string& output = "/dev/null") {
    // Empty standard input keeps a tool from waiting for an answer. The result is the raw status
    // of std::system, so callers compare it with 0 only.
    return std::system((command + " </dev/null >" + output + " 2>/dev/null").c_str());
}

struct Input {
    std::string name;
    Bytes bytes;
};

// The order matters: the damage check below picks the text by its index, 3.
std::vector<Input> Inputs() {
    std::vector<Input> in;
    in.push_back({"empty", {}});
    in.push_back({"one byte", {0x7F}});
    in.push_back({"random 100 KB", codec_testing::RandomBytes(100000, 21)});
    Bytes text;
    const char* words[] = {"the", "image", "holds", "a", "chain", "of", "members", "compressed", "with", "lh5",
                           "and", "stored", "ones", "between", "option", "ROMs", "logos"};
    for (std::uint32_t i = 0; text.size() < 200000; ++i) {
        // The i / 13 term shifts the sequence, which would otherwise repeat every 17 words.
        const std::string w = words[(i * 7 + i / 13) % 17];
        text.insert(text.end(), w.begin(), w.end());
        text.push_back(i % 11 == 10 ? '\n' : ' ');
    }
    in.push_back({"text 200 KB", text});
    Bytes firmware;
    for (const char* v : {"v07_4004_scsi_rom_44k", "v12_4011_netboot_rom_57k", "v14_4080_vga_rom_32k"}) {
        const Bytes b = codec_testing::ReadBytes(codec_testing::CodecData(std::string("lh5/") + v + ".bin"));
        firmware.insert(firmware.end(), b.begin(), b.end());
    }
    in.push_back({"binaries 135 KB", firmware});
    Bytes big;
    // 3 << 19 is 1572864 bytes. Whole copies are appended, so the result can run past that, and
    // firmware must not be empty or the loop would not end.
    for (std::uint32_t round = 0; big.size() < (3u << 19); ++round) {
        Bytes piece = firmware;
        // Copy number round has every 997th byte raised by round, starting at offset round. Copy 0
        // is unchanged, and later ones still share long stretches with it.
        for (std::size_t k = round; k < piece.size(); k += 997) piece[k] = static_cast<std::uint8_t>(piece[k] + round);
        big.insert(big.end(), piece.begin(), piece.end());
    }
    in.push_back({"firmware 1.5 MB", big});
    return in;
}

TEST(Interop, LhasaTestsAndExpandsOurArchives) {
    if (!Installed("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    ScratchDir dir;
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        Bytes archive;
        // Keeps what PackArchive prints out of the test output.
        BeginCapture();
        PackArchive(ByteView(input.bytes), 0, "data.bin", "4001:0", archive);
        EndCapture();
        ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(archive)));
        EXPECT_EQ(Shell("lhasa t member.lzh"), 0);
        std::remove("out.bin");
        // The member is expanded to standard output, which the redirection puts in out.bin.
        EXPECT_EQ(Shell("lhasa pq member.lzh", "out.bin"), 0);
        // A plain comparison, so a mismatch does not print both buffers in full.
        EXPECT_TRUE(codec_testing::ReadBytes("out.bin") == input.bytes);
    }
    // And lhasa notices a damaged one.
    Bytes archive;
    PackArchive(ByteView(Inputs()[3].bytes), 0, "data.bin", "4001:0", archive);
    // The middle of this archive lies far beyond the short header, so the flipped bit hits the
    // packed data.
    archive[archive.size() / 2] ^= 0x10;
    ASSERT_TRUE(WriteWholeFile("member.lzh", ByteView(archive)));
    EXPECT_NE(Shell("lhasa t member.lzh"), 0);
}

// jlha writes level-2 headers: the test finds the member data itself and
// hands it to the decoder.
TEST(Interop, JlhaMembersExpand) {
    if (!Installed("jlha")) GTEST_SKIP() << "jlha is not installed";
    ScratchDir dir;
    for (const Input& input : Inputs()) {
        if (input.bytes.size() < 2) continue;  // jlha stores those
        SCOPED_TRACE(input.name);
        ASSERT_TRUE(WriteWholeFile("in.bin", ByteView(input.bytes)));
        // Each input starts without the previous archive, so old data cannot be mistaken for a new
        // result.
        std::remove("j.lzh");
        ASSERT_EQ(Shell("jlha co5q j.lzh in.bin"), 0);
        const Bytes archive = codec_testing::ReadBytes("j.lzh");
        ByteView v(archive);
        // Makes sure the fixed fields read below, which end at offset 22, are all present.
        ASSERT_GE(archive.size(), 26u);
        ASSERT_EQ(v.u8or(20, 0), 2);  // level 2
        MemberHeader h;
        // The method id is five characters, such as -lh5-, right after the two size bytes.
        std::memcpy(h.MethodId, archive.data() + 2, 5);
        h.PackedSize = v.u32or(7, 0);
        h.OriginalSize = v.u32or(11, 0);
        h.DataCrc = v.u16or(21, 0);
        // In a level-2 header the first word is the size of the whole header, so it is also the
        // offset of the packed data.
        const std::size_t start = v.u16or(0, 0);
        Bytes out;
        BeginCapture();
        // The output may come in several pieces; the callback appends them in order.
        const ExpandResult r = ExpandMember(v.sub(start, archive.size()), h, [&](const std::uint8_t* b, std::size_t n) {
            out.insert(out.end(), b, b + n);
        });
        const CapturedOutput o = EndCapture();
        EXPECT_TRUE(r.Expanded);
        // Success alone is not enough: the decoder must also have printed no complaint.
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(out == input.bytes);
    }
}

}  // namespace
}  // namespace modfuse
