// --squeeze through the built binary: members compressed smaller for the same
// decoder, what a dry run says it saves, and the hint when an add does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "lzh/archive.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

class SqueezeCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(MODFUSE_BINARY)) GTEST_SKIP() << "no binary";
        logo_ = FileBytes(DataPath("lh5-expand-only/v05_4000_logo.bin"));  // a boot logo: the squeeze gains most
        ASSERT_FALSE(logo_.empty());
        ASSERT_TRUE(WriteWholeFile(dir_.file("logo.bin"), ByteView(logo_)));
    }
    RunResult Run(const std::vector<std::string>& args) { return RunModfuse(args, {.directory = dir_.path()}); }
    // The OEM0 member of the image file: its packed size and expansion.
    std::uint32_t MemberSize(const std::string& file, Bytes* expanded = nullptr) {
        BiosImage image = Open(FileBytes(dir_.file(file)));
        for (const ChainItem& item : ChainOf(image)) {
            if (item.Header.TypeWord != 0x4012) continue;
            if (expanded) EXPECT_TRUE(ExpandArchive(ByteView(image.Data).sub(item.Offset, item.Extent), *expanded));
            return item.Header.PackedSize;
        }
        ADD_FAILURE() << "no OEM0 member";
        return 0;
    }
    TempDir dir_;
    Bytes logo_;
};

TEST_F(SqueezeCli, MembersComeOutSmallerAndExpandTheSame) {
    ImageBuilder b = StandardBuilder();
    b.Chain(0x10000, {StoredMember("vga.rom", 0x4080, Pattern(0x800, 3))});
    ASSERT_TRUE(WriteWholeFile(dir_.file("plain.bin"), ByteView(b.bytes())));
    ASSERT_TRUE(WriteWholeFile(dir_.file("squeezed.bin"), ByteView(b.bytes())));
    ASSERT_EQ(Run({"plain.bin", "/oem0", "logo.bin", "/err"}).exitCode, 0);
    RunResult r = Run({"squeezed.bin", "/oem0", "logo.bin", "/err", "--squeeze"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes back;
    const std::uint32_t squeezed = MemberSize("squeezed.bin", &back);
    const std::uint32_t plain = MemberSize("plain.bin");
    EXPECT_EQ(back, logo_);
    EXPECT_LT(squeezed, plain * 95 / 100) << plain << " -> " << squeezed;

    // A dry run names what the squeeze saves, and writes nothing.
    const Bytes before = FileBytes(dir_.file("plain.bin"));
    RunResult dry = Run({"plain.bin", "/oem1", "logo.bin", "--dry-run", "--squeeze"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("  the squeeze saves " + std::to_string(plain - squeezed) + " bytes"), std::string::npos)
        << dry.out;
    EXPECT_EQ(FileBytes(dir_.file("plain.bin")), before);
}

TEST_F(SqueezeCli, ARefusalForSpaceSaysWhetherTheSqueezeWouldFit) {
    // The space left: a few bytes short of the bit-exact member, then far short.
    ImageBuilder probe = StandardBuilder();
    probe.Chain(0x10000, {StoredMember("vga.rom", 0x4080, Pattern(0x800, 3))});
    ASSERT_TRUE(WriteWholeFile(dir_.file("probe.bin"), ByteView(probe.bytes())));
    ASSERT_EQ(Run({"probe.bin", "/oem0", "logo.bin", "/err"}).exitCode, 0);
    const std::uint32_t plain = MemberSize("probe.bin");
    ASSERT_EQ(Run({"probe.bin", "/oem0", "release", "/err"}).exitCode, 0);
    ASSERT_EQ(Run({"probe.bin", "/oem0", "logo.bin", "/err", "--squeeze"}).exitCode, 0);
    const std::uint32_t squeezed = MemberSize("probe.bin");
    ASSERT_LT(squeezed + 40, plain);

    struct Case {
        const char* what;
        std::uint32_t shortBy;  // bytes the bit-exact member lacks
        const char* hint;
    };
    const Case cases[] = {
        {"fits when squeezed", 20, "With --squeeze it would fit: "},
        {"too large either way", plain, "With --squeeze it would be "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A filler member that leaves exactly the room wanted below AreaEnd (0x2E000).
        const std::uint32_t memberLength = 38 + plain + 1;  // header of "logo.bin", data, end byte
        const std::uint32_t room = memberLength - c.shortBy;
        const std::uint32_t fill = 0x2E000 - 0x10000 - room - 34 - 1;
        ImageBuilder b = StandardBuilder();
        b.Chain(0x10000, {StoredMember("fill.bin", 0x4013, Pattern(fill - 1, 4))});
        const Bytes image = b.bytes();
        ASSERT_TRUE(WriteWholeFile(dir_.file("full.bin"), ByteView(image)));
        RunResult r = Run({"full.bin", "/oem0", "logo.bin", "/err"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("have not enough space for adding ROM."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        EXPECT_EQ(FileBytes(dir_.file("full.bin")), image);
    }
}

}  // namespace
}  // namespace modfuse::testing
