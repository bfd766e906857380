// Real members taken from firmware images: compressing each expansion under
// its member name and type words must give the member back byte for byte, and
// expanding each member must give its expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "codec_test_util.h"
#include "lzh/archive.h"
#include "lzh/compressor.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using namespace modfuse::codec_testing;

struct Vector {
    std::string stem;  // path without extension
    std::string typeText;
};

std::vector<Vector> VectorsIn(const std::string& folder) {
    std::vector<Vector> out;
    for (const auto& e : std::filesystem::directory_iterator(CodecData(folder))) {
        if (e.path().extension() != ".lzh") continue;
        const std::string name = e.path().stem().string();  // v07_4004_scsi_rom_44k
        const std::size_t a = name.find('_');
        const std::size_t b = name.find('_', a + 1);
        out.push_back({(e.path().parent_path() / e.path().stem()).string(), name.substr(a + 1, b - a - 1) + ":0"});
    }
    std::sort(out.begin(), out.end(), [](const Vector& x, const Vector& y) { return x.stem < y.stem; });
    return out;
}

std::size_t FirstDifference(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

TEST(CodecVectors, AllPresent) {
    EXPECT_EQ(VectorsIn("lh5").size(), 24u);
    EXPECT_EQ(VectorsIn("lh5-expand-only").size(), 1u);
}

// Each vector in its own process: what an earlier compression leaves in the
// text window can change the bits near the end of a later one.
TEST(CodecVectors, CompressionReproducesEveryMember) {
    for (const Vector& v : VectorsIn("lh5")) {
        SCOPED_TRACE(v.stem);
        const Bytes expected = ReadBytes(v.stem + ".lzh");
        MemberHeader h;
        ASSERT_TRUE(ParseMemberHeader(ByteView(expected), h));
        const Bytes original = ReadBytes(v.stem + ".bin");
        ScratchDir dir;
        const std::string source = v.stem + ".bin";
        std::string member = h.MemberName;  // may hold a zero byte (v11)
        const std::string type = v.typeText;
        // The child checks the archive it made in its own current folder.
        EXPECT_ZERO_IN_CHILD([&] {
            ReleaseCompressorState();
            std::string src = source;
            BeginCapture();
            AddToArchive(src, 1, member, "bios.rom", type);
            const CapturedOutput o = EndCapture();
            // Progress: the name (up to a zero byte), the dots, the figure.
            const std::string shown(member.c_str());
            const std::uint32_t r = CompressionFigure(h.PackedSize, h.OriginalSize);
            // Built by appends: GCC 12 warns falsely (-Wrestrict) on "..." + string here.
            std::string line = "Adding ";
            line.append(shown).append("  ").append(std::to_string(r / 10)).append(".");
            line.append(std::to_string(r % 10)).append("%\n");
            if (o.out != line) return 2;
            const std::size_t dots = h.IsStored() ? 0 : original.size() / 8192;
            if (o.err != std::string(dots, '.')) return 3;
            const Bytes got = ReadBytes("bios.rom");
            if (got.size() != expected.size()) return 4;
            if (got != expected) {
                std::fprintf(stderr, "first difference at offset %zu\n",
                             static_cast<std::size_t>(FirstDifference(got, expected)));
                return 5;
            }
            if (FileExists("tempbios.rom")) return 6;
            return 0;
        }) << "2: progress line differs, 3: dots differ, 4: archive size differs, 5: archive differs, "
              "6: tempbios.rom left";
    }
}

TEST(CodecVectors, ExtractionGivesEveryExpansion) {
    std::vector<Vector> all = VectorsIn("lh5");
    for (const Vector& v : VectorsIn("lh5-expand-only")) all.push_back(v);
    ScratchDir dir;
    for (const Vector& v : all) {
        SCOPED_TRACE(v.stem);
        BeginCapture();
        ExtractFromArchive(v.stem + ".lzh");
        const CapturedOutput o = EndCapture();
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
        const Bytes got = ReadBytes(dir / "original.tmp");
        const Bytes expected = ReadBytes(v.stem + ".bin");
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "first difference at offset " << FirstDifference(got, expected);

        // The same through the chunk sink, which the extraction does not use.
        const Bytes archive = ReadBytes(v.stem + ".lzh");
        MemberHeader h;
        ASSERT_TRUE(ParseMemberHeader(ByteView(archive), h));
        Bytes streamed;
        BeginCapture();
        ExpandMember(ByteView(archive).sub(h.TotalSize(), archive.size()), h,
                     [&streamed](const std::uint8_t* b, std::size_t n) { streamed.insert(streamed.end(), b, b + n); });
        EXPECT_EQ(EndCapture().err, "");
        EXPECT_TRUE(streamed == expected) << "first difference at offset " << FirstDifference(streamed, expected);
    }
}

// The member made by another encoder expands, but the rules reproduced here
// pick other (older) equal matches and give 702 bytes of member data.
TEST(CodecVectors, ForeignMemberIsNotReproduced) {
    const std::string stem = CodecData("lh5-expand-only/v05_4000_logo");
    const Bytes member = ReadBytes(stem + ".lzh");
    MemberHeader h;
    ASSERT_TRUE(ParseMemberHeader(ByteView(member), h));
    const Bytes original = ReadBytes(stem + ".bin");
    EXPECT_ZERO_IN_CHILD([&] {
        ReleaseCompressorState();
        Bytes archive;
        const MemberStats s = PackArchive(ByteView(original), 0, h.MemberName, "4000:0", archive);
        return s.PackedSize == 702 ? 0 : 1;
    });
}

}  // namespace
}  // namespace modfuse
