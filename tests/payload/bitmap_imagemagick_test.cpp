// The converters against bitmaps written and read by ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "payload/bitmap.h"
#include "support/file_converters.h"
#include "payload_fixtures.h"
#include "platform/console.h"

namespace modfuse {
namespace {

using testing::LogoView;

// Has ImageMagick draw palette bitmaps, passes them through the converters and has ImageMagick
// read the results back, so two independent programs must agree on every compared pixel. The two
// conversion tests take the source's pixels first as the reference, then expect them back without
// the low two bits of each component. ConvertToStandardBitmap rewrites logo.bin in place, so the
// logo form must be read before that call. FindTool and the format checks use RunOutput, which
// gives an empty string when the command cannot be started.
std::string RunOutput(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

// The tool path when it is ImageMagick's, else empty.
std::string FindTool(const char* name) {
    // The fixed path is tried first, then the bare name through the shell's search path. The
    // version text decides, since an unrelated program may bear the same name.
    for (std::string candidate : {std::string("/usr/bin/") + name, std::string(name)}) {
        if (candidate[0] == '/' && !FileExists(candidate)) continue;
        if (RunOutput(candidate + " -version 2>/dev/null").find("ImageMagick") != std::string::npos) return candidate;
    }
    return {};
}

class WithImageMagick : public testing::InTempDir {
protected:
    void SetUp() override {
        testing::InTempDir::SetUp();
        convert_ = FindTool("convert");
        identify_ = FindTool("identify");
        if (convert_.empty() || identify_.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    }
    void Convert(const std::string& args) {
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_EQ(std::system((convert_ + " " + args + " 2>/dev/null").c_str()), 0) << args;
    }
    // The picture as 8-bit red, green, blue triples, top row first.
    Bytes Rgb(const std::string& file) {
        Convert(file + " -depth 8 rgb:pixels.rgb");
        return Read("pixels.rgb");
    }
    static std::string Gradient(int w, int h) {
        // The shell parses this text, so the single quotes keep the four corner colours together
        // as one argument.
        return "-size " + std::to_string(w) + "x" + std::to_string(h) +
               " xc: -sparse-color barycentric '0,0 red " + std::to_string(w - 1) + ",0 yellow 0," +
               std::to_string(h - 1) + " blue " + std::to_string(w - 1) + "," + std::to_string(h - 1) +
               " lime' -swirl 200";
    }
    std::string convert_, identify_;
};

TEST_F(WithImageMagick, SixteenColourBitmapConvertsAndComesBack) {
    Convert(Gradient(136, 126) + " -type palette -colors 16 BMP3:x16.bmp");
    Bytes source = Read("x16.bmp");
    ASSERT_EQ(ByteView(source).u16or(28, 0), 4);
    Bytes rgb = Rgb("x16.bmp");
    ASSERT_EQ(rgb.size(), 136u * 126 * 3);

    ASSERT_EQ(ConvertToLogoBitmap("x16.bmp", "logo.bin", true, 0, true), 1);
    Bytes logo = Read("logo.bin");
    // 136 pixels take 17 bytes in each of four bit planes, hence 68 bytes a row.
    LogoView view{logo, true, 68};
    ASSERT_EQ(view.Width(), 136u);
    for (std::uint32_t y = 0; y < 126; ++y)
        for (std::uint32_t x = 0; x < 136; ++x) {
            const std::uint8_t* c = &rgb[(y * 136 + x) * 3];
            // ImageMagick gives red first, the logo palette blue first, so the order is turned
            // round here.
            std::array<std::uint8_t, 3> want{static_cast<std::uint8_t>(c[2] >> 2), static_cast<std::uint8_t>(c[1] >> 2),
                                             static_cast<std::uint8_t>(c[0] >> 2)};
            ASSERT_EQ(view.ColourAt(x, y), want) << x << "," << y;
        }

    ConvertToStandardBitmap("logo.bin");
    EXPECT_EQ(RunOutput(identify_ + " -format '%m %w %h' logo.bin 2>&1").substr(0, 3), "BMP");
    EXPECT_NE(RunOutput(identify_ + " -format '%m %w %h' logo.bin 2>&1").find(" 136 126"), std::string::npos);
    Bytes back = Rgb("logo.bin");
    ASSERT_EQ(back.size(), rgb.size());
    // Six bits survive the trip: 203 is stored as 50 and comes back as 200, which is 203 & 0xFC.
    for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(back[i], rgb[i] & 0xFC) << i;
}

TEST_F(WithImageMagick, TwoFiftySixColourScreenLogoConvertsAndComesBack) {
    Convert(Gradient(320, 200) + " -type palette -colors 256 -compress none BMP3:x256.bmp");
    // Four bytes from offset 28 span the bit count and the low half of the compression field, so 8
    // also rules out RLE8, which would read as 0x10008.
    ASSERT_EQ(ByteView(Read("x256.bmp")).u32or(28, 0), 8u);
    Bytes rgb = Rgb("x256.bmp");

    ASSERT_EQ(ConvertToLogoBitmap("x256.bmp", "logo.bin", true, 0, false), 16);
    ConvertToStandardBitmap("logo.bin");
    EXPECT_NE(RunOutput(identify_ + " -format '%m %w %h' logo.bin 2>&1").find("BMP"), std::string::npos);
    EXPECT_NE(RunOutput(identify_ + " -format '%w %h' logo.bin 2>&1").find("640 480"), std::string::npos);
    Bytes back = Rgb("logo.bin");
    // The first picture byte is at (141 * 640 + 160) * 3 = 271200; the margins are not compared.
    ASSERT_EQ(back.size(), 640u * 480 * 3);
    // The picture sits at rows 141 to 340, columns 160 to 479.
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 320; ++x)
            for (std::uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(back[((141 + y) * 640 + 160 + x) * 3 + k], rgb[(y * 320 + x) * 3 + k] & 0xFC)
                    << x << "," << y;

    // The same file as an EPA logo keeps its size.
    ASSERT_EQ(ConvertToLogoBitmap("x256.bmp", "epa.bin", false, 0, false), 16);
    Bytes epa = Read("epa.bin");
    EXPECT_EQ(epa.size(), 8u + 320 * 200 + 4 + 768);
}

TEST_F(WithImageMagick, CompressedAndTrueColourBitmapsAreRefused) {
    Convert(Gradient(64, 64) + " -type palette -colors 256 BMP3:rle.bmp");  // ImageMagick packs these as RLE8
    ASSERT_EQ(ByteView(Read("rle.bmp")).u32or(30, 0), 1u);
    Convert(Gradient(64, 64) + " -type truecolor BMP3:rgb.bmp");
    for (const char* name : {"rle.bmp", "rgb.bmp"}) {
        // One capture spans both converters, so their messages must come in call order. The checks
        // inside are EXPECTs, which do not return before EndCapture.
        BeginCapture();
        EXPECT_EQ(ConvertToLogoBitmap(name, "out.bin", true, 0, false), 0) << name;
        EXPECT_EQ(ConvertToOsbBitmap(name, "out.bin", OsbNumberPair{}), 0) << name;
        CapturedOutput o = EndCapture();
        EXPECT_EQ(o.out,
                  " !! BMP colors not support (Only support 16 & 256 colors) !!\n"
                  " !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n");
    }
}

}  // namespace
}  // namespace modfuse
