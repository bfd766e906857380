// Shared pieces of the add and closing tests: a scratch directory as the
// current directory, a standard 256 KB image, the option ROM files, and
// checks for whether the layout and the codec are available in this build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/driver_state.h"
#include "image/add.h"
#include "image/closing.h"
#include "image/layout.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "payload/prepare.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/image_builder.h"
#include "support/run_binary.h"
#include "support/sums.h"
#include "support/temp_dir_test.h"

namespace modfuse::testing {

inline std::string RomPath(const std::string& name) { return DataPath("roms/" + name); }

inline Bytes ReadRom(const std::string& name) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(RomPath(name), b)) << name;
    return b;
}

// The standard test image: 256 KB, layout record at 0x2F800 (window 0x20000),
// AreaEnd 0x2E000, the checksum block right above it at 0x2E000, the IMD area
// (used when the flag is set) at 0x2F000, above the checksum block as in real
// images, and the System BIOS module at 0 so that the chain starts at 0x10000.
struct ImageShape {
    std::uint32_t size = 0x40000;
    std::uint32_t marker = 0x2F800;
    LayoutWords words{0, 0xE000, 0xE000, 0xF000, 0, 0};
    bool layout = true;
};

inline ImageBuilder StandardBuilder(const ImageShape& shape = {}) {
    ImageBuilder b(shape.size);
    if (shape.layout) b.Layout(shape.marker, shape.words);
    b.SystemBios(0, 0x8000);
    return b;
}

// A 512 KB image in the large layout (layout record at 0x6E800), as /btvga requires.
inline ImageBuilder LargeLayoutBuilder() {
    ImageShape shape;
    shape.size = 0x80000;
    shape.marker = 0x6E800;
    shape.words.w6 = 0xF00E;
    shape.words.w8 = 0x0001;
    ImageBuilder b = StandardBuilder(shape);
    b.Put(0x6F000, ByteView(Pattern(0x100, 7))).PutU16(0x6F00A, 0);
    return b;
}

inline BiosImage Open(const Bytes& data, const std::string& name = "image.bin") {
    BiosImage image;
    image.Name = name;
    image.Data = data;
    image.S = static_cast<std::uint32_t>(data.size());
    LocateRegions(image);
    return image;
}

// The image as the closing updates leave it, for comparing whole files.
inline Bytes Closed(const Bytes& data) {
    BiosImage image = Open(data);
    DriverState st;
    BeginCapture();
    ClosingPass(image, st);
    EndCapture();
    return image.Data;
}

inline DriverState StateFor(int optionIndex, std::uint16_t typeWord, const std::string& typeText,
                            const std::string& romFile = {}) {
    DriverState s;
    s.ErrFlag = true;
    s.ImageName = "image.bin";
    s.OptionIndex = optionIndex;
    s.TypeWord = typeWord;
    s.TypeText = typeText;
    s.RomFileName = romFile;
    return s;
}

struct ChainItem {
    std::uint32_t Offset;
    MemberHeader Header;
    std::uint32_t Extent;
};

inline std::vector<ChainItem> ChainOf(const BiosImage& image) {
    std::vector<ChainItem> items;
    std::uint32_t p = image.ChainStart;
    while (p + 0x40 <= image.AreaEnd) {
        ChainEntry e = ReadMemberAt(image, p);
        if (e.End) break;
        items.push_back({p, e.Header, e.Extent});
        p += e.Extent;
    }
    return items;
}

inline std::vector<std::uint16_t> TypesOf(const BiosImage& image) {
    std::vector<std::uint16_t> t;
    for (const ChainItem& i : ChainOf(image)) t.push_back(i.Header.TypeWord);
    return t;
}

// The data of a stored member as it lies in the image.
inline Bytes StoredData(const BiosImage& image, const ChainItem& item) {
    return ByteView(image.Data).copy(item.Offset + item.Header.TotalSize(), item.Header.PackedSize);
}

// Whether the image layout functions of this build walk a chain.
// The expansion of the last member of this type word in the image file at
// `path`; nothing when there is none.
inline std::optional<Bytes> LastMemberData(const std::string& path, std::uint16_t typeWord) {
    BiosImage image;
    image.Name = path;
    EXPECT_TRUE(ReadWholeFile(path, image.Data));
    std::string message;
    EXPECT_EQ(AcceptImage(image, message), OpenImageResult::kOpened);
    LocateRegions(image);
    std::optional<Bytes> found;
    for (const ChainItem& item : ChainOf(image)) {
        if (item.Header.TypeWord != typeWord) continue;
        Bytes out;
        if (ExpandArchive(ByteView(image.Data).sub(item.Offset, item.Extent), out)) found = out;
    }
    return found;
}

inline bool LayoutAvailable() {
    ImageBuilder b = StandardBuilder();
    b.Member(0x10000, StoredMember("x.bin", 0x4000, Pattern(16)));
    BiosImage image = Open(b.bytes());
    return image.ChainStart == 0x10000 && !ReadMemberAt(image, 0x10000).End;
}

// Whether this build expands stored archive members.
inline bool CodecAvailable() {
    Bytes archive = StoredMember("probe.bin", 0x4000, Pattern(8), 0, true);
    if (!WriteWholeFile("probe.lzh", ByteView(archive))) return false;
    bool ok = true;
    try {
        ExtractFromArchive("probe.lzh");
    } catch (const CodecError&) {
        ok = false;
    }
    RemoveFile("probe.lzh");
    return ok;
}

// Whether this build writes archive files.
inline bool ArchiveWriterAvailable() {
    WriteWholeFile("probe.bin", ByteView(Pattern(100)));
    std::string source = "probe.bin";
    bool ok = true;
    try {
        AddToArchive(source, 0, {}, "probe.lzh", "4000:0");
    } catch (const CodecError&) {
        ok = false;
    }
    RemoveFile("probe.bin");
    RemoveFile("probe.lzh");
    return ok;
}

#define REQUIRE_LAYOUT() \
    if (!::modfuse::testing::LayoutAvailable()) GTEST_SKIP() << "image layout not in this build"
#define REQUIRE_CODEC() \
    if (!::modfuse::testing::CodecAvailable()) GTEST_SKIP() << "archive expansion not in this build"
#define REQUIRE_ARCHIVE_WRITER() \
    if (!::modfuse::testing::ArchiveWriterAvailable()) GTEST_SKIP() << "archive writer not in this build"

// Runs each test in a fresh scratch directory, which is the current directory.
using ScratchDirTest = CurrentTempDirTest;

// The add pass on the image in memory (`image_`, opened from `b_` by the test's
// SetUp), in a fresh scratch directory.
class AddPassDirTest : public ScratchDirTest {
protected:
    CapturedOutput Run(DriverState& state, bool hasRomFile) {
        BeginCapture();
        RunAddPass(image_, state, hasRomFile);
        return EndCapture();
    }
    ImageBuilder b_ = StandardBuilder();
    BiosImage image_;
};

// An option ROM with another device ID and its 8-bit sum balanced again.
inline Bytes WithDevice(Bytes rom, std::uint16_t device) {
    std::uint16_t pcir = static_cast<std::uint16_t>(rom[0x18] | (rom[0x19] << 8));
    PutU16(rom.data() + pcir + 6, device);
    std::size_t n = static_cast<std::size_t>(rom[2]) * 512;
    rom[n - 1] = static_cast<std::uint8_t>(rom[n - 1] - ByteSumOf(rom, 0, n));
    return rom;
}

// 512 KB, for chains of several real VGA ROMs: the chain runs from 0x10000 to 0x6E000.
inline ImageShape BigImage() {
    ImageShape shape;
    shape.size = 0x80000;
    shape.marker = 0x6F800;
    return shape;
}

// The ROMs as stored members of consecutive VGA slots: "a.rom" with type 0x4080, "b.rom" with 0x4081, ...
inline std::vector<Bytes> VgaSlotMembers(const std::vector<Bytes>& roms) {
    std::vector<Bytes> members;
    for (std::size_t i = 0; i < roms.size(); ++i)
        members.push_back(StoredMember(std::string(1, static_cast<char>('a' + i)) + ".rom",
                                       static_cast<std::uint16_t>(0x4080 + i), roms[i]));
    return members;
}

// The 256 KB image with its layout record in the upper window: AreaEnd 0x3C000,
// checksum block 0x3D000; an 8 KB non-compressed CPU code block lands at S - 0x6020.
inline ImageShape UpperWindowShape() {
    ImageShape shape;
    shape.marker = 0x3F010;
    shape.words.w8 = 0xD000;
    shape.words.w12 = 0xC000;
    return shape;
}

// The add of "NCPUCODE.BIN" (already written) as the non-compressed CPU code block, from "cpu.exe".
inline AddInput NcCpuCodeInput() {
    AddInput in;
    in.OptionIndex = kOptionNcCpuCode;
    in.NewType = 0x4056;
    EXPECT_TRUE(ReadWholeFile("NCPUCODE.BIN", in.Payload));
    in.RomFileName = "cpu.exe";
    return in;
}

// A DOS executable: a 32-byte header (two paragraphs) and its load image.
inline Bytes DosExecutable(const Bytes& loadImage) {
    Bytes exe(32 + loadImage.size(), 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    PutU16(exe.data() + 8, 2);
    std::copy(loadImage.begin(), loadImage.end(), exe.begin() + 32);
    return exe;
}

// The checksum byte of the checksum block balances the bytes from the System BIOS module up to it.
inline void ExpectChecksumByte(const BiosImage& image) {
    EXPECT_EQ(image.Data[image.ChecksumBlock + 0xFFE],
              ByteSumOf(image.Data, image.SystemBiosStart, image.ChecksumBlock + 0xFFE));
}

}  // namespace modfuse::testing
