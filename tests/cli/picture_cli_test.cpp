// Pictures of every common kind through the built binary: each becomes the
// form its board draws, or is refused with the reason; --fit, --dither and
// --preview; and the logo signature found in a System BIOS-type module that
// lies off the chain.
#include <gtest/gtest.h>

#include "cli/binary_dir_fixture.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/add_fixture.h"
#include "image/layout.h"
#include "lzh/archive.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "payload/payload_tools.h"
#include "payload/picture.h"
#include "payload/vga_palette.h"
#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/logo_fixtures.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

// A picture of w x h in many colours: a gradient with a bright square.
RgbPicture Photo(int w, int h) {
    RgbPicture p;
    p.Width = w, p.Height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The comparisons are strict, so the borders stay gradient. For 64 x 40 the square
            // covers x 17 to 31 and y 11 to 19.
            const bool square = x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2;
            // Dividing by w and h keeps each channel below 255: at w = 64 the last column gives 63
            // * 255 / 64 = 251. Pixels are appended row by row, which is the order the preview
            // comparisons index them in.
            p.Pixels.push_back(square ? Rgb{250, 240, 20}
                                      : Rgb{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h), 140});
        }
    return p;
}

// A 16-colour LogoBitmap whose colour block is a palette of its own (not the
// standard one): the mark of boards that load the logo's palette.
Bytes OwnPaletteLogo(std::uint16_t w, std::uint16_t h) {
    Bytes logo = Logo("Q7BM", w, h, true);
    std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(logo));
    // The 48 bytes are 16 colours of three channels. The mask keeps each value within 0 to 63, so
    // i = 13 gives 65 & 63 = 1.
    for (std::size_t i = 0; i < 48; ++i) logo[layout->ColoursAt() + i] = static_cast<std::uint8_t>((i * 5) & 0x3F);
    return logo;
}

// Tests save their inputs into the fixture's directory, run the binary on them and read the
// results back. What was added is judged from the image file itself, not only from the messages.
class PictureCli : public BinaryDirTest {
protected:
    bool PartsReady() const override { return true; }
    // The expansion of the last member of this type word in the image file.
    std::optional<Bytes> Member(std::uint16_t typeWord) { return LastMemberData(dir_.file("image.bin"), typeWord); }
};

TEST_F(PictureCli, EachPictureGetsTheOutcomeOfItsCase) {
    // The three images differ in where "Q7BM" comes from: here from the module, in the next two
    // from a logo member already in the chain, with an empty list given to Module. Every
    // successful row must still end up with that signature.
    const Bytes plain = LogoImage(Module({{0x400, "Q7BM"}}), {});
    const Bytes own480 = LogoImage(Module({}), {Packed(Logo("Q7BM", 640, 480, true), "old.bmp", "4000:0")});
    const Bytes ownPalette = LogoImage(Module({}), {Packed(OwnPaletteLogo(64, 32), "old.bmp", "4000:0")});
    Bytes huge = EncodePng(Photo(8, 8));
    // The header claims 100000 x 100000 pixels.
    for (int i = 0; i < 2; ++i) huge[17 + 4 * i] = 0x01, huge[18 + 4 * i] = 0x86, huge[19 + 4 * i] = 0xA0;
    const Bytes whole = EncodePng(Photo(64, 40));
    // Half of the file keeps the PNG signature and the header but loses the end, so the picture is
    // recognised as a PNG and fails only while being read.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    // Rows that expect a refusal leave width and height at 0; the loop moves on before those are
    // compared.
    struct Case {
        const char* what;
        Bytes image, picture;
        const char* file;
        std::vector<std::string> extra;
        int exitCode;
        const char* message;  // expected in standard error
        int width = 0, height = 0;  // the logo added
    };
    // Each message is a fragment searched for anywhere in standard error, so a row pins only the
    // words that matter to it. The two 800 x 600 rows differ only in --fit: refused without it,
    // scaled by 0.8 to 640 x 480 with it.
    const std::vector<Case> cases = {
        {"committed PNG", plain, FileBytes(DataPath("pictures/photo.png")), "photo.png", {}, 0,
         "Note: photo.png (2-bit PNG, 4 colours) was reduced to the 16 standard colours; ", 40, 30},
        {"committed GIF (its first frame)", plain, FileBytes(DataPath("pictures/photo.gif")), "photo.gif", {}, 0,
         "(8-bit GIF, 4 colours) was reduced to the 16 standard colours", 40, 30},
        {"committed JPEG", plain, FileBytes(DataPath("pictures/photo.jpg")), "photo.jpg", {}, 0,
         "(24-bit JPEG, ", 40, 30},
        {"committed TGA", plain, FileBytes(DataPath("pictures/photo.tga")), "photo.tga", {}, 0,
         "(24-bit TGA, 4 colours)", 40, 30},
        {"640 x 480 where the image's own logo is 640 x 480", own480, EncodePng(Photo(640, 480)), "big.png", {}, 0,
         "some boards write their setup prompt over rows 464-479", 640, 480},
        {"640 x 480 on an image without a logo member", plain, EncodePng(Photo(640, 480)), "big.png", {}, 0,
         "some boards write their setup prompt over rows 464-479", 640, 480},
        {"larger than the screen: refused with the size", plain, EncodePng(Photo(800, 600)), "huge.png", {}, 1,
         "CAUTION: huge.png is 800 x 600 pixels; the full-screen logo of image.bin takes 640 x 480 pixels at most; "
         "nothing added (--fit scales it down)"},
        {"larger, with --fit", plain, EncodePng(Photo(800, 600)), "huge.png", {"--fit"}, 0,
         "(scaled down from 800 x 600 to fit 640 x 480) was reduced to the 16 standard colours", 640, 480},
        {"--dither", plain, EncodePng(Photo(64, 40)), "pic.png", {"--dither"}, 0,
         "was dithered to the 16 standard colours", 64, 40},
        {"own palette: a median cut", ownPalette, EncodePng(Photo(64, 40)), "pic.png", {}, 0,
         // The image's option byte switches the reserved colours off: 15 slots, less slot 6.
         "(24-bit PNG, 2,426 colours) was reduced to 15 colours of its own (a median cut)", 64, 40},
        {"a header claiming 100000 x 100000", plain, huge, "claims.png", {}, 1,
         "CAUTION: claims.png claims to be 100000 x 100000 pixels; pictures of at most 4096 x 4096 pixels are read"},
        {"a truncated PNG", plain, cut, "cut.png", {}, 1, "CAUTION: cut.png is a PNG picture that cannot be read ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each row, so no row sees a logo added by an earlier one.
        Save("image.bin", c.image);
        Save(c.file, c.picture);
        // The /err switch is needed for the refusal rows, since without it a failed pass can still
        // exit with 0.
        std::vector<std::string> args = {"image.bin", "/logo", c.file, "/err"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exitCode) {
            // A refusal must leave the image file byte for byte as it was, not merely without a
            // new member.
            EXPECT_EQ(Load("image.bin"), c.image);
            continue;
        }
        std::optional<Bytes> logo = Member(0x4000);
        ASSERT_TRUE(logo);
        std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(*logo));
        // A fatal check, because the layout is dereferenced from here on.
        ASSERT_TRUE(layout);
        EXPECT_TRUE(layout->Sixteen);
        EXPECT_EQ(layout->Width, c.width);
        EXPECT_EQ(layout->Height, c.height);
        EXPECT_TRUE(ByteView(*logo).matches(0, "Q7BM", 4));
        const ByteView block = ByteView(*logo).sub(layout->ColoursAt(), 48);
        // Only the median cut row uses this image. Slot 6 starts at byte 18 and slot 4 at byte 12,
        // three bytes per slot. The fallback values 0 and 1 differ on purpose, so a block too
        // short to hold the slots fails instead of comparing equal.
        if (c.image == ownPalette) {
            // Slot 6 holds slot 4's colour; at most 15 distinct colours are shown.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(block.u8or(18 + k, 0), block.u8or(12 + k, 1));
            std::set<std::uint32_t> shown;
            // The three channels are packed into one number so that the set counts distinct
            // colours over the drawn picture, not over the palette.
            for (const Rgb& p : RenderLogoBitmap(ByteView(*logo)).Pixels) shown.insert((p.R << 16) | (p.G << 8) | p.B);
            EXPECT_LE(shown.size(), 15u);
        } else {
            // Every other successful row must carry the standard colours, including the 640 x 480
            // one whose image already holds a logo.
            EXPECT_TRUE(IsStandardColourBlock(block));
        }
    }
}

TEST_F(PictureCli, PicturesMadeByImageMagick) {
    if (!ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick not installed";
    const Bytes plain = LogoImage(Module({{0x400, "Q7BM"}}), {});
    // A two-colour picture is written as a 1-bit BMP, a photo as 24 bits.
    const std::string make = "cd '" + dir_.path() + "' && convert -size 48x24 gradient:red-blue ";
    struct Case {
        const char* file;
        const char* command;
        const char* message;
    } cases[] = {
        {"m.png", "m.png", ""},  // its depth is ImageMagick's choice
        {"m.jpg", "m.jpg", "(24-bit JPEG, "},
        {"m.gif", "m.gif", "(8-bit GIF, "},
        {"m1.bmp", "-monochrome BMP3:m1.bmp", "(1-bit BMP, "},
        {"m24.bmp", "-type TrueColor BMP3:m24.bmp", "(24-bit BMP, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The && in the command makes the result nonzero if either the directory change or the
        // conversion fails, so a missing input is reported here and not as a failure of the
        // binary.
        ASSERT_EQ(std::system((make + c.command + " >/dev/null 2>&1").c_str()), 0);
        Save("image.bin", plain);
        RunResult r = Run({"image.bin", "/logo", c.file, "/err"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string name = std::string("Note: ") + c.file + " ";
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" was reduced to the 16 standard colours"), std::string::npos) << r.err;
        // The PNG's row has an empty message, which would be found in any text, so it is left out.
        // Its name and the reduction are still checked above.
        if (std::string(c.file) != "m.png") {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        std::optional<Bytes> logo = Member(0x4000);
        ASSERT_TRUE(logo);
        // The signature takes bytes 0 to 3, so width is at 4 and height at 6. Both must be the 48
        // x 24 given to convert, since a picture that fits is not scaled.
        EXPECT_EQ(ByteView(*logo).u16or(4, 0), 48);
        EXPECT_EQ(ByteView(*logo).u16or(6, 0), 24);
    }
}

// The preview file is compared with a real add of the same picture. That works only because the
// preview leaves image.bin unchanged, so both runs start from the same image.
TEST_F(PictureCli, ThePreviewOfACellFormEpaIsTheCellsPixels) {
    // The grid in the existing member sets the limit: 17 x 6 cells and the 136 x 84 pixels named
    // further down make each cell 8 x 14 pixels. The 120 x 70 picture fits without scaling.
    const Bytes real = FileBytes(DataPath("epa-cell/energy_17x6.bin"));
    const Bytes image = LogoImage(Module({{0x10, "ZZBM"}}), {Packed(real, "epa.bin", "4002:0")});
    Save("image.bin", image);
    Save("pic.png", EncodePng(Photo(120, 70)));
    RunResult preview = Run({"image.bin", "/epa", "pic.png", "--preview", "shown.png", "/err"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.err.find("Note: pic.png (24-bit PNG, "), std::string::npos) << preview.err;
    EXPECT_NE(preview.err.find("goes into the character-cell form of the EPA picture (17 x 6 cells)"), std::string::npos);
    EXPECT_EQ(Load("image.bin"), image);  // a preview changes nothing
    PictureRead shown = ReadPicture(ByteView(Load("shown.png")));
    ASSERT_EQ(shown.Result, PictureRead::kRead);

    RunResult added = Run({"image.bin", "/epa", "pic.png", "/err"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    std::optional<Bytes> member = Member(0x4002);
    ASSERT_TRUE(member);
    // The added member holds cells, not pixels, so it is parsed and drawn again to give colour
    // indices that can be compared with the preview.
    CellPicture cells;
    ASSERT_TRUE(ParseCellPicture(ByteView(*member), cells));
    const Pixels16 pixels = RenderCells(cells);
    // Equal sizes must be established first, because the loop indexes both pixel lists with the
    // same i.
    ASSERT_EQ(shown.Picture.Width, pixels.Width);
    ASSERT_EQ(shown.Picture.Height, pixels.Height);
    for (std::size_t i = 0; i < pixels.Indices.size(); ++i)
        ASSERT_EQ(shown.Picture.Pixels[i], StandardColours()[pixels.Indices[i]]) << i;

    // A larger picture: refused with the grid's size, or scaled with --fit.
    Save("wide.png", EncodePng(Photo(300, 100)));
    // From here on the image already holds the picture added above. The runs that follow need only
    // a cell-form EPA picture to be present, whichever it is.
    RunResult wide = Run({"image.bin", "/epa", "wide.png", "/err"});
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_NE(wide.err.find("which holds 136 x 84 pixels at most; nothing added (--fit scales it down)"), std::string::npos)
        << wide.err;
    // The same file and image as the refused run, with only --fit added, so the switch alone
    // accounts for the different outcome.
    RunResult fitted = Run({"image.bin", "/epa", "wide.png", "--fit", "/err"});
    EXPECT_EQ(fitted.exitCode, 0) << fitted.err;
    // A 16-colour BMP too large for the grid is fitted the same way.
    Save("wide.bmp", StandardColourBmp(MakePixels16(200, 84, 3)));
    // Only the width is too large here: 200 exceeds 136 while 84 just fits, so one side over the
    // limit is enough to cause scaling.
    RunResult fittedBmp = Run({"image.bin", "/epa", "wide.bmp", "--fit", "/err"});
    EXPECT_EQ(fittedBmp.exitCode, 0) << fittedBmp.err;
    EXPECT_NE(fittedBmp.err.find("(scaled down"), std::string::npos) << fittedBmp.err;
}

TEST_F(PictureCli, ThePreviewOfALogoIsWhatTheBoardDraws) {
    const Bytes ownPalette = LogoImage(Module({}), {Packed(OwnPaletteLogo(64, 32), "old.bmp", "4000:0")});
    Save("image.bin", ownPalette);
    Save("pic.png", EncodePng(Photo(64, 40)));
    // The image's own palette makes this the harder case: the preview must come from the same
    // choice of colours as the add, not from a fixed table.
    RunResult preview = Run({"image.bin", "/logo", "pic.png", "--preview", "shown.png"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    // The run has no /err, so its exit code says little; the untouched image and the two notes
    // show that it ended as a preview.
    EXPECT_EQ(Load("image.bin"), ownPalette);
    EXPECT_NE(preview.err.find("Note: shown.png shows what the board will draw\n"), std::string::npos) << preview.err;
    EXPECT_NE(preview.err.find("image.bin was left as it was\n"), std::string::npos) << preview.err;
    RunResult added = Run({"image.bin", "/logo", "pic.png"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    std::optional<Bytes> logo = Member(0x4000);
    ASSERT_TRUE(logo);
    PictureRead shown = ReadPicture(ByteView(Load("shown.png")));
    ASSERT_EQ(shown.Result, PictureRead::kRead);
    // Every pixel of the preview must equal the added logo drawn with its own colour block.
    // Comparing the vectors also compares the number of pixels.
    EXPECT_EQ(shown.Picture.Pixels, RenderLogoBitmap(ByteView(*logo)).Pixels);

    // A kind that takes no picture has nothing to preview.
    Save("oem.bin", Pattern(0x800, 3));
    // A preview request that cannot be met counts as a failure, so /err turns it into exit code 1,
    // and no empty none.png may be left behind.
    RunResult none = Run({"image.bin", "/oem0", "oem.bin", "--preview", "none.png", "/err"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("there is nothing to preview"), std::string::npos) << none.err;
    EXPECT_FALSE(FileExists(dir_.file("none.png")));
}

TEST_F(PictureCli, TheSignatureComesFromAnOffChainSystemBiosModule) {
    // The module below the chain has no logo compare; a second System
    // BIOS-type module outside the chain compares "K9BM".
    ImageBuilder b(0x40000);
    // Both images in this test use the same layout words, so they differ only in the module at
    // 0x20000.
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    b.Layout(0x2F010, w);
    b.Member(0, Packed(Module({}), "original.bin", "5000:0"));
    // The chain is empty, so there is no existing logo to take a signature from; it has to come
    // from one of the two modules.
    b.Chain(0x10000, {});
    b.Member(0x20000, Packed(Module({{0x981, "K9BM"}}), "second.bin", "5000:0"));
    Save("image.bin", b.bytes());
    Save("pic.png", EncodePng(Photo(32, 16)));
    RunResult r = Run({"image.bin", "/logo", "pic.png", "/err"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The note about missing logo support must be absent, which shows that the signature was found
    // and not just assumed.
    EXPECT_EQ(r.err.find("shows no sign of bitmap logo support"), std::string::npos) << r.err;
    std::optional<Bytes> logo = Member(0x4000);
    ASSERT_TRUE(logo);
    EXPECT_TRUE(ByteView(*logo).matches(0, "K9BM", 4));

    // Without it, the note names the modules that were searched.
    ImageBuilder none(0x40000);
    none.Layout(0x2F010, w);
    none.Member(0, Packed(Module({}), "original.bin", "5000:0"));
    none.Chain(0x10000, {});
    none.Member(0x20000, Packed(Module({}), "second.bin", "5000:0"));
    Save("image.bin", none.bytes());
    // Finding no signature is a note and not a failure: the exit code stays 0 even with /err, and
    // the logo is written with "TVBM". The expected text lists both module offsets, so the search
    // must have reached the one at 0x20000 as well.
    RunResult fallback = Run({"image.bin", "/logo", "pic.png", "/err"});
    ASSERT_EQ(fallback.exitCode, 0) << fallback.err;
    EXPECT_NE(fallback.err.find("no logo check in its System BIOS-type modules at 00000h, 20000h); the logo is written "
                                "with the signature \"TVBM\""),
              std::string::npos)
        << fallback.err;
}

}  // namespace
}  // namespace modfuse::testing
