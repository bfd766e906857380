// The payload rules of an add pass past the ready archive: documents, flash
// ROMs, bitmaps by kind and pictures of other formats, DOS executables, JPEG
// pictures, the names members are recorded under, and the default payloads
// of the kinds that may stand without a file. Every payload is built in
// memory: the current folder keeps only what the test wrote and the product
// files of the defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "image/add_fixture.h"
#include "payload/bitmap.h"
#include "payload/mib.h"
#include "payload/payload_fixtures.h"
#include "payload/payload_rules.h"
#include "payload/payload_tools.h"
#include "payload/prepare.h"
#include "support/file_bytes.h"

namespace modfuse {
namespace {

using namespace modfuse::testing;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A 256-colour picture of 320 x 200 in four colours.
Bytes Picture256() {
    BmpPicture p;
    p.bits = 8;
    p.width = 320;
    p.height = 200;
    p.palette = {{0, 0, 0, 0}, {0xFF, 0, 0, 0}, {0, 0xC0, 0, 0}, {0x40, 0x80, 0xF0, 0}};
    p.palette.resize(256, Colour{0x10, 0x20, 0x30, 0});
    p.pixels.resize(std::size_t(p.width) * p.height);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i / 7 + i / 320) % 4);
    return MakeBmp(p);
}

// A 16-colour picture of 40 x 30.
Bytes Picture16() {
    BmpPicture p;
    p.bits = 4;
    p.width = 40;
    p.height = 30;
    for (int i = 0; i < 16; ++i) {
        auto v = static_cast<std::uint8_t>(i * 16);
        p.palette.push_back({v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2), 0});
    }
    p.pixels.resize(std::size_t(p.width) * p.height);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 5 + i / 40) % 16);
    return MakeBmp(p);
}

struct Member {
    MemberHeader Header;
    Bytes Data;  // expanded
};

// The test image holds no logo and its System BIOS module checks none, so a
// new logo carries this signature.
constexpr char kFallbackSignature[] = "TVBM";

// Console text made of notes alone (or nothing): no caution, no refusal.
bool OnlyNotes(const std::string& con) {
    std::size_t at = 0;
    while (at < con.size()) {
        if (con.compare(at, 6, "Note: ") != 0) return false;
        const std::size_t end = con.find('\n', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
    return true;
}

class PayloadRulesTest : public AddPassDirTest {
protected:
    void SetUp() override {
        AddPassDirTest::SetUp();
        if (!LayoutAvailable() || !InMemoryCodecAvailable()) GTEST_SKIP() << "layout or codec not in this build";
        image_ = Open(b_.bytes());
    }
    // The header of the last member of the chain.
    MemberHeader Added() {
        auto chain = ChainOf(image_);
        EXPECT_FALSE(chain.empty());
        return chain.empty() ? MemberHeader{} : chain.back().Header;
    }
    // The last member of the chain, expanded from the bytes that the pass
    // spliced into the image.
    Member AddedMember() {
        Member m;
        auto chain = ChainOf(image_);
        EXPECT_FALSE(chain.empty());
        if (chain.empty()) return m;
        const Bytes archive = ArchiveOfMember(ByteView(image_.Data), chain.back().Offset, chain.back().Header);
        EXPECT_TRUE(ExpandArchive(ByteView(archive), m.Data, &m.Header)) << chain.back().Header.MemberName;
        return m;
    }
};

TEST_F(PayloadRulesTest, BitmapsAreConvertedAsTheirKindShowsThem) {
    // Bit 0x01 of the image's option byte switches the footer of screen logos
    // off; EPA pictures never see it. The passes keep the picture's own
    // palette and are forced, so that every kind converts both depths: the
    // choice of palette and the refusal of 256-colour screen logos have tests
    // of their own.
    image_.LogoOptionByte = 0x01;
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        int form;  // 0 screen logo, 1 EPA picture, 2 OSB
        std::uint16_t width, height;
    } cases[] = {
        {"/logo", 5, 0x4000, 0, 640, 480},
        {"/logo1", 27, 0x4011, 0, 640, 480},
        {"/logo7", 49, 0x4025, 0, 640, 480},
        {"/epa", 9, 0x4002, 1, 320, 200},
        {"/epa1", 26, 0x4010, 1, 320, 200},
        {"/epa7", 43, 0x401F, 1, 320, 200},
        {"/logo2", 44, 0x4020, 1, 320, 200},
        {"/logo6", 48, 0x4024, 1, 320, 200},
        {"/OSB_LOGO", 55, 0x4046, 2, 320, 200},
        {"/OSB_BMP3", 59, 0x4051, 2, 320, 200},
    };
    for (bool sixteen : {false, true}) {
        const Bytes bmp = sixteen ? Picture16() : Picture256();
        Write("logo.bmp", bmp);
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (sixteen ? " 16 colours" : " 256 colours");
            image_ = Open(b_.bytes());
            image_.LogoOptionByte = 0x01;
            char text[8];
            std::snprintf(text, sizeof text, "%04X:0", c.type);
            DriverState st = StateFor(c.option, c.type, text, "logo.bmp");
            st.OsbNumbers = {true, 100, 200};
            st.StandardPalette = false;
            st.Force = true;
            CapturedOutput out = Run(st, true);

            Bytes want;
            BeginCapture();
            int converted = c.form == 2 ? ConvertToOsbBitmap(ByteView(bmp), want, st.OsbNumbers)
                                        : ConvertToLogoBitmap(ByteView(bmp), want, c.form == 0,
                                                              c.form == 0 ? 0x01 : 0x00, false);
            EndCapture();
            ASSERT_NE(converted, 0) << what;
            // The OSB numbers stand where the signature goes.
            if (c.form != 2) std::memcpy(want.data(), kFallbackSignature, 4);
            Member m = AddedMember();
            EXPECT_EQ(m.Header.MemberName, "logo.bmp") << what;
            EXPECT_EQ(m.Data, want) << what;
            EXPECT_EQ(ByteView(m.Data).u16or(4, 0), sixteen ? 40 : c.width) << what;
            EXPECT_EQ(ByteView(m.Data).u16or(6, 0), sixteen ? 30 : c.height) << what;
            EXPECT_EQ(out.out.rfind("Adding logo.bmp ", 0), 0u) << what << ": " << out.out;
            EXPECT_EQ(out.out.find("Combine"), std::string::npos) << what;
            EXPECT_TRUE(OnlyNotes(out.con)) << what << ": " << out.con;
            EXPECT_EQ(FilesHere(), Names{"logo.bmp"}) << what;
            EXPECT_EQ(Read("logo.bmp"), bmp) << what;
            EXPECT_EQ(Added().TypeWord, c.type) << what;
            EXPECT_EQ(Added().MemberName, "logo.bmp") << what;
        }
    }
}

TEST_F(PayloadRulesTest, LogoRulesHoldForTheLogoKindsOnly) {
    // The boards of the test image load no palettes and show no 256-colour
    // logo. The kinds they draw as logos follow that (the standard palette,
    // no 256-colour or over-tall full-screen logo); every other kind that is
    // given a BMP file gets the plain conversion with the picture's own
    // palette, whatever its depth or height, and slot 6 keeps a colour of
    // its own. Every LogoBitmap carries the signature the image checks.
    // kSixteen: a 256-colour full-screen logo is reduced to 16 colours.
    enum Rule { kStandard, kSixteen, kRefused, kOsb, kPlain };
    struct Picture {
        const char* what;
        Bytes bmp;
    };
    BmpPicture tall;
    tall.bits = 4;
    tall.width = 64;
    tall.height = 520;
    for (int i = 0; i < 16; ++i)
        tall.palette.push_back({static_cast<std::uint8_t>(i * 16), 0x30, static_cast<std::uint8_t>(255 - i * 16), 0});
    tall.pixels.resize(std::size_t(tall.width) * tall.height);
    for (std::size_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<std::uint8_t>((i / 64 / 33) % 16);
    const Picture pictures[] = {{"16 colours", Picture16()}, {"256 colours", Picture256()}, {"520 rows", MakeBmp(tall)}};
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        Rule rule[3];  // for each picture above
    } cases[] = {
        {"/logo", 5, 0x4000, {kStandard, kSixteen, kRefused}},
        {"/logo7", 49, 0x4025, {kStandard, kSixteen, kRefused}},
        {"/logo2", 44, 0x4020, {kStandard, kStandard, kStandard}},
        {"/epa1", 26, 0x4010, {kStandard, kStandard, kStandard}},
        {"/OSB_LOGO", 55, 0x4046, {kOsb, kOsb, kOsb}},
        {"/oem0", 28, 0x4012, {kPlain, kPlain, kPlain}},
        {"/oem7", 35, 0x4019, {kPlain, kPlain, kPlain}},
        {"/JPEG", 72, 0x4057, {kPlain, kPlain, kPlain}},
        {"/JPEG3", 75, 0x405A, {kPlain, kPlain, kPlain}},
        {"/hpm", 14, 0x4005, {kPlain, kPlain, kPlain}},
    };
    for (int p = 0; p < 3; ++p) {
        const Bytes& bmp = pictures[p].bmp;
        Write("pic.bmp", bmp);
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + ", " + pictures[p].what;
            image_ = Open(b_.bytes());
            char text[8];
            std::snprintf(text, sizeof text, "%04X:0", c.type);
            DriverState st = StateFor(c.option, c.type, text, "pic.bmp");
            CapturedOutput out = Run(st, true);
            const Rule rule = c.rule[p];
            if (rule == kRefused) {
                EXPECT_NE(out.con.find("CAUTION: pic.bmp is "), std::string::npos) << what << ": " << out.con;
                EXPECT_TRUE(st.AbortFlag) << what;
                EXPECT_TRUE(image_.Data == b_.bytes()) << what;
                continue;
            }
            EXPECT_TRUE(OnlyNotes(out.con)) << what << ": " << out.con;
            if (rule == kSixteen) {
                const Member m = AddedMember();
                EXPECT_EQ(m.Data.size(), 8u + 200 * (320 / 8 * 4) + 4 + 3 * 16) << what;
                continue;
            }
            Bytes want;
            BeginCapture();
            int converted = rule == kStandard ? ConvertToStandardLogoBitmap(ByteView(bmp), want)
                            : rule == kOsb    ? ConvertToOsbBitmap(ByteView(bmp), want, st.OsbNumbers)
                                              : ConvertToPlainLogoBitmap(ByteView(bmp), want, true, image_.LogoOptionByte, false);
            EndCapture();
            ASSERT_NE(converted, 0) << what;
            std::memcpy(want.data(), kFallbackSignature, 4);
            Member m = AddedMember();
            EXPECT_EQ(Added().TypeWord, c.type) << what;
            EXPECT_EQ(m.Data, want) << what;
            if (rule == kPlain && p != 1) {
                // More colours than slots: the plain conversion gives slot 6
                // a colour of its own (the logo rule would copy slot 4's).
                Bytes ruled;
                ASSERT_EQ(ConvertToLogoBitmap(ByteView(bmp), ruled, true, image_.LogoOptionByte, false), 1);
                EXPECT_NE(m.Data, ruled) << what;
                ASSERT_GE(m.Data.size(), 8u + 4 + 3 * 16) << what;
                const std::size_t block = m.Data.size() - 3 * 16;
                EXPECT_NE(Bytes(m.Data.begin() + block + 18, m.Data.begin() + block + 21),
                          Bytes(m.Data.begin() + block + 12, m.Data.begin() + block + 15))
                    << what;
            }
        }
    }
}

TEST_F(PayloadRulesTest, RefusedBitmapStopsTheCommandLineWithAnErrorBit) {
    BmpPicture p;
    p.bits = 24;
    p.width = 8;
    p.height = 8;
    Write("true.bmp", MakeBmp(p));
    // The logo kinds take a 24-bit bitmap now; the OSB kinds, which keep a
    // bitmap's indices and colours, still refuse it.
    DriverState st = StateFor(55, 0x4046, "4046:0", "true.bmp");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.out, " !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n");
    EXPECT_TRUE(OnlyNotes(out.con)) << out.con;
    EXPECT_TRUE(st.AbortFlag);
    // The refusal is a failure of its kind: with /err the run must end with
    // exit code 1, so its bit is set.
    EXPECT_EQ(st.ErrorBits.count(), 1u);
    EXPECT_TRUE(st.ErrorBits.test(54));
    EXPECT_FALSE(st.WorkedWithPayload);
    EXPECT_EQ(FilesHere(), Names{"true.bmp"});
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(PayloadRulesTest, PicturesOfAnotherFormatAreRefusedByPictureKinds) {
    // Stored raw, the board would draw garbage: logo, EPA and OSB kinds never
    // store them. These are damaged (a signature and noise): the logo and EPA
    // kinds, which decode pictures of every kind, say they cannot be read; the
    // OSB kinds take BMP files only. Other kinds take the same file as a file.
    Bytes gif87 = Text("GIF87a"), gif89 = Text("GIF89a"), png = Text("\x89PNG\r\n\x1a\n"),
          jpeg = Text("\xFF\xD8\xFF\xE1");
    struct Format {
        const char* name;
        const char* file;
        Bytes bytes;
    } formats[] = {
        {"PNG", "pic.png", png}, {"JPEG", "pic.jpg", jpeg}, {"GIF", "pic.gif", gif87}, {"GIF", "pic.gif", gif89},
    };
    struct Kind {
        const char* what;
        int option;
        std::uint16_t type;
        bool refused;
    } kinds[] = {
        {"/logo", 5, 0x4000, true},      {"/epa", 9, 0x4002, true},      {"/logo1", 27, 0x4011, true},
        {"/logo2", 44, 0x4020, true},    {"/OSB_LOGO", 55, 0x4046, true}, {"/OSB_BMP", 56, 0x404E, true},
        {"ordinary kind", 28, 0x4012, false}, {"/NoCompress", 54, 0x4045, false},
    };
    for (Format& f : formats) {
        const Bytes body = Pattern(0x200, 21);
        f.bytes.insert(f.bytes.end(), body.begin(), body.end());
    }
    for (const Format& f : formats) {
        Write(f.file, f.bytes);
        for (const Kind& k : kinds) {
            const std::string what = std::string(k.what) + " with " + f.file;
            image_ = Open(b_.bytes());
            char text[8];
            std::snprintf(text, sizeof text, "%04X:0", k.type);
            DriverState st = StateFor(k.option, k.type, text, f.file);
            CapturedOutput out = Run(st, true);
            EXPECT_EQ(Read(f.file), f.bytes) << what;
            EXPECT_EQ(FilesHere(), Names{f.file}) << what;
            if (!k.refused) {
                EXPECT_EQ(out.con, "") << what;
                EXPECT_FALSE(st.ErrorBits.any()) << what;
                EXPECT_EQ(Added().TypeWord, k.type) << what;
                continue;
            }
            const bool osb = k.option == 55 || k.option == 56;
            const std::string start = std::string("CAUTION: ") + f.file + " is a " + f.name + " picture";
            // A GIF's noise is read as the size its header claims, far past what is decoded.
            const bool claims = out.con.rfind(std::string("CAUTION: ") + f.file + " claims to be ", 0) == 0;
            EXPECT_TRUE(osb ? out.con.rfind(start + ", not a BMP file; the OSB kinds take 16- or 256-colour BMP files", 0) == 0
                            : (claims && f.name == std::string("GIF")) || out.con.rfind(start + " that cannot be read (", 0) == 0)
                << what << ": " << out.con;
            EXPECT_NE(out.con.find("; nothing added"), std::string::npos) << what;
            EXPECT_EQ(out.out, "") << what;
            EXPECT_TRUE(st.AbortFlag) << what;
            EXPECT_EQ(st.ErrorBits.count(), 1u) << what;
            EXPECT_TRUE(st.ErrorBits.test(static_cast<std::size_t>(k.option - 1))) << what;
            EXPECT_FALSE(st.WorkedWithPayload) << what;
            EXPECT_TRUE(image_.Data == b_.bytes()) << what;
        }
        RemoveFile(f.file);
    }
}

TEST_F(PayloadRulesTest, MibDocumentIsPackedUnderTheFileName) {
    const Bytes text = Text("Board setup notes\n\tJumper J1: clear CMOS\nEnd\n");
    Write("notes.txt", text);
    DriverState st = StateFor(25, 0x400F, "400f:0", "notes.txt");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "");
    Member m = AddedMember();
    EXPECT_EQ(m.Header.MemberName, "notes.txt");
    EXPECT_EQ(m.Data, PackMibBytes(ByteView(text)));
    EXPECT_EQ(FilesHere(), Names{"notes.txt"});
    EXPECT_EQ(Read("notes.txt"), text);
    EXPECT_EQ(Added().TypeWord, 0x400F);
}

TEST_F(PayloadRulesTest, FilesTakenAsTheyAre) {
    // /tvkflash never converts or strips; /JPEG_ENG is no JPEG picture; a
    // bitmap under an ordinary kind that does not hold "BM" is just a file.
    Bytes exe = Text("MZ");
    exe.resize(0x200, 0x11);
    PutU16(exe.data() + 8, 2);
    Bytes bmp = Picture16();
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        const char* typeText;
        Bytes file;
    } cases[] = {
        {"/tvkflash executable", 50, 0x4026, "4026:0", exe},
        {"/tvkflash bitmap", 50, 0x4026, "4026:0", bmp},
        {"/JPEG_ENG", 78, 0x405C, "405C:0", Pattern(0x300, 4)},
    };
    for (const Case& c : cases) {
        Write("file.bin", c.file);
        image_ = Open(b_.bytes());
        DriverState st = StateFor(c.option, c.type, c.typeText, "file.bin");
        CapturedOutput out = Run(st, true);
        EXPECT_EQ(out.con, "") << c.what;
        Member m = AddedMember();
        EXPECT_EQ(m.Header.MemberName, "file.bin") << c.what;
        EXPECT_EQ(m.Data, c.file) << c.what;
        EXPECT_EQ(Read("file.bin"), c.file) << c.what;
        EXPECT_EQ(FilesHere(), Names{"file.bin"}) << c.what;
        EXPECT_EQ(Added().TypeWord, c.type) << c.what;
    }
}

TEST_F(PayloadRulesTest, JpegPicturesGetSixteenZeroBytesInFront) {
    Bytes jpeg = Text("\xFF\xD8\xFF\xE0");
    Bytes body = Pattern(1000, 9);
    jpeg.insert(jpeg.end(), body.begin(), body.end());
    Write("logo.jpg", jpeg);
    for (int option : {72, 75}) {
        image_ = Open(b_.bytes());
        const bool first = option == 72;
        DriverState st = StateFor(option, first ? 0x4057 : 0x405A, first ? "4057:0" : "405A:0", "logo.jpg");
        CapturedOutput out = Run(st, true);
        EXPECT_EQ(out.out.rfind("Adding TVK-JPEG.BIN ", 0), 0u) << out.out;
        Member m = AddedMember();
        EXPECT_EQ(m.Header.MemberName, "TVK-JPEG.BIN");
        EXPECT_EQ(m.Header.OriginalSize, jpeg.size() + 16);
        Bytes want(16, 0);
        want.insert(want.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(m.Data, want);
        EXPECT_EQ(FilesHere(), Names{"logo.jpg"});
        EXPECT_EQ(Read("logo.jpg"), jpeg);
    }
}

TEST_F(PayloadRulesTest, ExecutableIsStoredWithoutItsHeader) {
    const Bytes loadImage = Pattern(0x1234, 5);
    if (!BuildExecutable("oem.exe", loadImage, 4)) GTEST_SKIP() << "nasm not installed";
    const Bytes exe = Read("oem.exe");
    ASSERT_EQ(exe.size(), 64 + loadImage.size());
    DriverState st = StateFor(28, 0x4012, "4012:0", "oem.exe");
    CapturedOutput out = Run(st, true);
    EXPECT_EQ(out.con, "");
    EXPECT_EQ(out.out.rfind("Adding oem.exe ", 0), 0u) << out.out;
    Member m = AddedMember();
    EXPECT_TRUE(m.Header.IsStored());
    EXPECT_EQ(m.Header.MemberName, "oem.exe");
    EXPECT_EQ(m.Data, loadImage);
    EXPECT_TRUE(Added().IsStored());
    EXPECT_EQ(Added().TypeWord, 0x4012);
    // The RomFile keeps its name and its bytes, and nothing else is left in the folder.
    EXPECT_EQ(Read("oem.exe"), exe);
    EXPECT_EQ(FilesHere(), Names{"oem.exe"});
}

TEST_F(PayloadRulesTest, ExecutableOnAnotherFileSystemIsNeverOverwritten) {
    // An executable on another file system: its load image is the member, and
    // the file stays whole.
    struct stat here {}, shm {};
    if (::stat(".", &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const Bytes loadImage = Pattern(0x800, 6);
    if (!BuildExecutable("oem.exe", loadImage)) GTEST_SKIP() << "nasm not installed";
    const std::string away = "/dev/shm/modfuse-oem-" + std::to_string(::getpid()) + ".exe";
    const Bytes exe = Read("oem.exe");
    Write(away, exe);
    RemoveFile("oem.exe");
    DriverState st = StateFor(29, 0x4013, "4013:0", away);
    CapturedOutput out = Run(st, true);
    Member m = AddedMember();
    EXPECT_TRUE(m.Header.IsStored());
    // Recorded under its base name, as real images hold them (the whole path
    // used to be recorded).
    EXPECT_EQ(m.Header.MemberName, BaseName(away));
    EXPECT_EQ(m.Data, loadImage);
    EXPECT_EQ(Read(away), exe);
    EXPECT_EQ(FilesHere(), Names{});
    RemoveFile(away);
}

TEST_F(PayloadRulesTest, RomFilesAreRecordedUnderTheirBaseNames) {
    // The pass runs in "work"; every RomFile is "../roms/NAME". Only the JPEG
    // pictures have a fixed member name, and a ready archive keeps its own.
    namespace fs = std::filesystem;
    fs::create_directory(dir_ / "work");
    fs::create_directory(dir_ / "roms");
    fs::current_path(dir_ / "work");
    const Bytes notes = Text("Line one\nLine two\n");
    const Bytes exe = DosExecutable(Pattern(0x300, 23));
    struct Case {
        const char* what;
        int option;
        std::uint16_t type;
        const char* file;
        Bytes bytes;
        const char* member;
    } cases[] = {
        {"compressed file", 28, 0x4012, "oem.bin", Pattern(0x300, 22), "oem.bin"},
        {"DOS executable", 28, 0x4012, "oem.exe", exe, "oem.exe"},
        {"bitmap", 5, 0x4000, "logo.bmp", Picture16(), "logo.bmp"},
        {"MIB document", 25, 0x400F, "notes.txt", notes, "notes.txt"},
        {"flash ROM as it is", 50, 0x4026, "flash.bin", Pattern(0x200, 24), "flash.bin"},
        {"stored file", 54, 0x4045, "raw.bin", Pattern(0x200, 25), "raw.bin"},
        {"JPEG picture", 72, 0x4057, "pic.jpg", Text("\xFF\xD8\xFF\xE0 picture"), "TVK-JPEG.BIN"},
        {"ready archive", 28, 0x4012, "ready.lzh", StoredMember("inner.bin", 0x4012, Pattern(0x80), 0, true),
         "inner.bin"},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("../roms/") + c.file;
        Write(path, c.bytes);
        image_ = Open(b_.bytes());
        char text[8];
        std::snprintf(text, sizeof text, "%04X:0", c.type);
        DriverState st = StateFor(c.option, c.type, text, path);
        CapturedOutput out = Run(st, true);
        EXPECT_TRUE(OnlyNotes(out.con)) << c.what << ": " << out.con;
        EXPECT_FALSE(st.ErrorBits.any()) << c.what;
        // /NoCompress pads the name field with a 0x00 and filler bytes to align the data.
        EXPECT_EQ(std::string(Added().MemberName.c_str()), c.member) << c.what;
        EXPECT_EQ(Added().TypeWord, c.type) << c.what;
        EXPECT_EQ(Read(path), c.bytes) << c.what;
        EXPECT_EQ(FilesHere(), Names{}) << c.what;
        RemoveFile(path);
    }
}

TEST_F(PayloadRulesTest, RomFilesNamedLikeOldScratchFilesAreAddedAndLeftUntouched) {
    // These names were once the program's own scratch files, and an
    // executable of such a name was refused. Nothing is written under them
    // any more: they are files like any other.
    const Bytes loadImage = Pattern(0xE0, 26);
    const Bytes exe = DosExecutable(loadImage);
    Bytes plain(0x400);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 7);  // compressible
    for (const char* name : {"FILE_TEM.STV", "FILE_BUF.STV", "bios.rom", "tempbios.rom", "original.tmp",
                             "TavikBmp.bmp", "TavikMIB.doc", "TVK-JPEG.BIN", "StdBMP.BMP"}) {
        for (bool executable : {true, false}) {
            const std::string what = std::string(name) + (executable ? " executable" : " plain file");
            const Bytes& file = executable ? exe : plain;
            Write(name, file);
            image_ = Open(b_.bytes());
            DriverState st = StateFor(28, 0x4012, "4012:0", name);
            CapturedOutput out = Run(st, true);
            EXPECT_EQ(out.con, "") << what;
            EXPECT_FALSE(st.ErrorBits.any()) << what;
            EXPECT_FALSE(st.AbortFlag) << what;
            Member m = AddedMember();
            EXPECT_EQ(m.Header.MemberName, name) << what;
            EXPECT_EQ(m.Header.IsStored(), executable) << what;
            EXPECT_EQ(m.Data, executable ? loadImage : plain) << what;
            EXPECT_EQ(Added().TypeWord, 0x4012) << what;
            EXPECT_EQ(Read(name), file) << what;
            EXPECT_EQ(FilesHere(), Names{name}) << what;
            RemoveFile(name);
        }
    }
}

// Default payloads.

TEST_F(PayloadRulesTest, MissingExecutablesOfDefaultsEndOnlyThePass) {
    struct Case {
        int option;
        const char* exe;
    } cases[] = {{8, "CPUCODE.EXE"}, {9, "TAVIKEPA.EXE"}, {11, "ACPITBL.EXE"}, {15, "HPM.EXE"}};
    for (const Case& c : cases) {
        DriverState st = StateFor(c.option, 0x4001, "4001:0");
        CapturedOutput out = Run(st, false);
        EXPECT_EQ(out.out, std::string(c.exe) + " file open error !!!\n");
        EXPECT_EQ(out.con, "\n");
        EXPECT_EQ(st.ErrorWord(), 1u << (c.option - 1));
        EXPECT_FALSE(st.AbortFlag);
        EXPECT_FALSE(st.WorkedWithPayload);
        EXPECT_EQ(FilesHere(), Names{}) << c.exe;
    }
    // An empty executable: no payload, and no open error either.
    Write("CPUCODE.EXE", {});
    DriverState st = StateFor(8, 0x4001, "4001:0");
    CapturedOutput out = Run(st, false);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.con, "\n");
    EXPECT_TRUE(image_.Data == b_.bytes());
    EXPECT_EQ(FilesHere(), Names{"CPUCODE.EXE"});
}

TEST_F(PayloadRulesTest, DefaultsFromExecutablesKeepTheirProductFiles) {
    struct Case {
        int option;
        const char* exe;
        const char* product;
        std::uint16_t type;
    } cases[] = {{8, "CPUCODE.EXE", "CPUCODE.BIN", 0x4001}, {15, "HPM.EXE", "HPM.BIN", 0x4006}};
    for (const Case& c : cases) {
        const Bytes loadImage = Pattern(0x900, static_cast<std::uint32_t>(c.option));
        if (!BuildExecutable(c.exe, loadImage)) GTEST_SKIP() << "nasm not installed";
        image_ = Open(b_.bytes());
        char text[8];
        std::snprintf(text, sizeof text, "%04X:0", c.type);
        DriverState st = StateFor(c.option, c.type, text);
        CapturedOutput out = Run(st, false);
        const std::string combine = std::string("Combine ") + c.product + " file to image.bin...\n";
        ASSERT_GE(out.out.size(), combine.size());
        EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);
        EXPECT_EQ(Read(c.product), loadImage);
        Member m = AddedMember();
        EXPECT_EQ(m.Header.MemberName, c.product);
        EXPECT_EQ(m.Data, loadImage);
        EXPECT_EQ(Added().TypeWord, c.type);
        // The product replaced through a temporary file: no temporary file stays.
        EXPECT_EQ(FilesHere(), (Names{c.exe, c.product}));
        RemoveFile(c.exe);
        RemoveFile(c.product);
    }
    // An "executable" without "MZ" leaves an empty product, which is still added.
    Write("HPM.EXE", Pattern(0x40, 3));
    Write("HPM.BIN", Pattern(0x40, 4));
    image_ = Open(b_.bytes());
    DriverState st = StateFor(15, 0x4006, "4006:0");
    Run(st, false);
    EXPECT_EQ(FileLengthOf("HPM.BIN"), 0u);
    EXPECT_TRUE(FileExists("HPM.BIN"));
    Member m = AddedMember();
    EXPECT_EQ(m.Header.MemberName, "HPM.BIN");
    EXPECT_EQ(m.Data, Bytes{});
    EXPECT_EQ(FilesHere(), (Names{"HPM.EXE", "HPM.BIN"}));
}

TEST_F(PayloadRulesTest, EpaDefaultConvertsTheBitmapOfItsExecutable) {
    const Bytes bitmap = Picture16();
    if (!BuildExecutable("TAVIKEPA.EXE", bitmap)) GTEST_SKIP() << "nasm not installed";
    // The boards of the test image load no palettes, so the picture takes the
    // standard palette unless the picture's own is asked for; that one is
    // converted with no options, whatever the image's option byte says.
    struct Case {
        const char* what;
        std::optional<bool> standardPalette;
    } cases[] = {{"the image's palette", std::nullopt}, {"the picture's own palette", false}};
    for (const Case& c : cases) {
        image_ = Open(b_.bytes());
        image_.LogoOptionByte = 0xF0;
        DriverState st = StateFor(9, 0x4002, "4002:0");
        st.StandardPalette = c.standardPalette;
        CapturedOutput out = Run(st, false);
        EXPECT_EQ(out.out.rfind("Adding TavikBmp.bmp ", 0), 0u) << c.what << ": " << out.out;
        const std::string combine = "Combine TAVIKEPA.BIN file to image.bin...\n";
        ASSERT_GE(out.out.size(), combine.size());
        EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);
        EXPECT_TRUE(OnlyNotes(out.con)) << c.what << ": " << out.con;
        EXPECT_EQ(Read("TAVIKEPA.BIN"), bitmap);
        EXPECT_EQ(FilesHere(), (Names{"TAVIKEPA.EXE", "TAVIKEPA.BIN"}));

        Bytes want;
        BeginCapture();
        ASSERT_EQ(c.standardPalette.has_value() ? ConvertToLogoBitmap(ByteView(bitmap), want, false, 0, false)
                                                : ConvertToStandardLogoBitmap(ByteView(bitmap), want),
                  1)
            << c.what;
        EndCapture();
        std::memcpy(want.data(), kFallbackSignature, 4);
        Member m = AddedMember();
        EXPECT_EQ(m.Header.MemberName, "TavikBmp.bmp") << c.what;
        EXPECT_EQ(m.Data, want) << c.what;
        EXPECT_EQ(Added().TypeWord, 0x4002) << c.what;
        EXPECT_EQ(Added().MemberName, "TavikBmp.bmp") << c.what;
    }
}

TEST_F(PayloadRulesTest, EpaDefaultWithARefusedBitmapStopsTheCommandLine) {
    BmpPicture p;
    p.bits = 1;
    p.width = 16;
    p.height = 4;
    const Bytes bitmap = MakeBmp(p);
    if (!BuildExecutable("TAVIKEPA.EXE", bitmap)) GTEST_SKIP() << "nasm not installed";
    DriverState st = StateFor(9, 0x4002, "4002:0");
    CapturedOutput out = Run(st, false);
    EXPECT_EQ(out.out, " !! BMP colors not support (Only support 16 & 256 colors) !!\n");
    EXPECT_TRUE(OnlyNotes(out.con)) << out.con;
    EXPECT_TRUE(st.AbortFlag);
    // The refusal is a failure of /epa, so its bit is set (it used to stay
    // clear, and /err ended such a run with exit code 0).
    EXPECT_EQ(st.ErrorWord(), 1u << 8);
    EXPECT_EQ(Read("TAVIKEPA.BIN"), bitmap);
    EXPECT_EQ(FilesHere(), (Names{"TAVIKEPA.EXE", "TAVIKEPA.BIN"}));
    EXPECT_TRUE(image_.Data == b_.bytes());
}

TEST_F(PayloadRulesTest, EpaDefaultTakesAnyOtherPictureAsItIs) {
    const Bytes picture = Pattern(0x400, 8);
    if (!BuildExecutable("TAVIKEPA.EXE", picture)) GTEST_SKIP() << "nasm not installed";
    DriverState st = StateFor(9, 0x4002, "4002:0");
    Run(st, false);
    Member m = AddedMember();
    EXPECT_EQ(m.Header.MemberName, "TAVIKEPA.BIN");
    EXPECT_EQ(m.Data, picture);
    EXPECT_EQ(Added().TypeWord, 0x4002);
}

TEST_F(PayloadRulesTest, AcpiTablesAreFollowedByTheDsdt) {
    const Bytes tables = Pattern(1000, 10);
    if (!BuildExecutable("ACPITBL.EXE", tables)) GTEST_SKIP() << "nasm not installed";
    if (!CompileDsdtOfSize("DSDT.AML", 3000)) GTEST_SKIP() << "iasl not installed or no table of that size";
    const Bytes dsdt = Read("DSDT.AML");
    ASSERT_TRUE(ByteView(dsdt).matches(0, "DSDT", 4));
    Bytes want = tables;
    want.insert(want.end(), dsdt.begin(), dsdt.end());

    DriverState st = StateFor(11, 0x4003, "4003:0");
    CapturedOutput out = Run(st, false);
    EXPECT_EQ(out.con, "");
    EXPECT_EQ(Read("ACPITBL.BIN"), want);
    ASSERT_EQ(want.size(), 4000u);
    Member m = AddedMember();
    EXPECT_EQ(m.Header.MemberName, "ACPITBL.BIN");
    EXPECT_EQ(m.Data, want);
    EXPECT_EQ(FilesHere(), (Names{"ACPITBL.EXE", "ACPITBL.BIN", "DSDT.AML"}));
    const std::string combine = "Combine ACPITBL.BIN file to image.bin...\n";
    ASSERT_GE(out.out.size(), combine.size());
    EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);

    // An "ACPITBL.EXE" that is no executable: the earlier tables get the DSDT once more.
    Write("ACPITBL.EXE", Pattern(100, 11));
    image_ = Open(b_.bytes());
    st = StateFor(11, 0x4003, "4003:0");
    Run(st, false);
    want.insert(want.end(), dsdt.begin(), dsdt.end());
    EXPECT_EQ(Read("ACPITBL.BIN"), want);
    EXPECT_EQ(AddedMember().Data, want);
}

TEST_F(PayloadRulesTest, LongAcpiPiecesAreCutAndTheUserIsTold) {
    Write("ACPITBL.EXE", Pattern(100, 11));  // no executable: ACPITBL.BIN stays in use
    const Bytes tables = Pattern(40000, 12);
    const Bytes dsdt = Pattern(33000, 13);
    Write("ACPITBL.BIN", tables);
    Write("DSDT.AML", dsdt);
    DriverState st = StateFor(11, 0x4003, "4003:0");
    CapturedOutput out = Run(st, false);
    EXPECT_EQ(out.con,
              "CAUTION: ACPITBL.BIN is longer than 32768 bytes, the ACPI table was cut to its first 32768 bytes\n"
              "CAUTION: DSDT.AML is longer than 32768 bytes, the ACPI table was cut to its first 32768 bytes\n");
    Bytes want(tables.begin(), tables.begin() + 32768);
    want.insert(want.end(), dsdt.begin(), dsdt.begin() + 32768);
    EXPECT_EQ(Read("ACPITBL.BIN"), want);
    EXPECT_EQ(AddedMember().Data, want);
}

TEST_F(PayloadRulesTest, AcpiTablesWithoutDsdtOrWithoutTables) {
    // No DSDT.AML: the tables stay as they are.
    Write("ACPITBL.EXE", Pattern(100, 11));
    Write("ACPITBL.BIN", Pattern(500, 14));
    DriverState st = StateFor(11, 0x4003, "4003:0");
    Run(st, false);
    EXPECT_EQ(Read("ACPITBL.BIN"), Pattern(500, 14));
    // An empty ACPITBL.BIN gets nothing appended.
    Write("ACPITBL.BIN", {});
    Write("DSDT.AML", Pattern(50, 15));
    image_ = Open(b_.bytes());
    st = StateFor(11, 0x4003, "4003:0");
    Run(st, false);
    EXPECT_EQ(FileLengthOf("ACPITBL.BIN"), 0u);
}

TEST_F(PayloadRulesTest, PlainDefaultFiles) {
    struct Case {
        int option;
        const char* file;
        std::uint16_t type;
    } cases[] = {{10, "ACPITBL.BIN", 0x4003}, {14, "SMI.BIN", 0x4005}};
    for (const Case& c : cases) {
        const Bytes content = Pattern(0x600, c.type);
        Write(c.file, content);
        image_ = Open(b_.bytes());
        char text[8];
        std::snprintf(text, sizeof text, "%04X:0", c.type);
        DriverState st = StateFor(c.option, c.type, text);
        CapturedOutput out = Run(st, false);
        const std::string combine = std::string("Combine ") + c.file + " file to image.bin...\n";
        ASSERT_GE(out.out.size(), combine.size());
        EXPECT_EQ(out.out.substr(out.out.size() - combine.size()), combine);
        Member m = AddedMember();
        EXPECT_EQ(m.Header.MemberName, c.file);
        EXPECT_EQ(m.Data, content);
        EXPECT_EQ(Added().TypeWord, c.type);
        EXPECT_EQ(FilesHere(), Names{c.file});
        RemoveFile(c.file);
    }
}

TEST_F(PayloadRulesTest, ArchiveLeftFromAnEarlierPassIsNotTakenForAMissingFile) {
    const Bytes old = StoredMember("old.bin", 0x4003, Pattern(0x40), 0, true);
    Write("bios.rom", old);
    DriverState st = StateFor(10, 0x4003, "4003:0");
    CapturedOutput out = Run(st, false);
    EXPECT_EQ(out.con, "Not found ACPITBL.BIN file !!!\n");
    EXPECT_EQ(out.err, "Can't open ACPITBL.BIN\n");
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(st.ErrorWord(), 1u << 9);
    EXPECT_TRUE(image_.Data == b_.bytes());
    EXPECT_EQ(Read("bios.rom"), old);
}

TEST(DefaultArchivePaths, DriveLettersBecomeFoldersUnderMnt) {
#ifndef _WIN32
    EXPECT_EQ(HostPathOf("i:\\eprom\\D4LOGO.BMP"), "/mnt/i/eprom/D4LOGO.BMP");
    EXPECT_EQ(HostPathOf("I:\\eprom\\vsa66.bin"), "/mnt/i/eprom/vsa66.bin");
    EXPECT_EQ(HostPathOf("c:x.bin"), "/mnt/c/x.bin");
    EXPECT_EQ(HostPathOf("SMI.BIN"), "SMI.BIN");
    EXPECT_EQ(HostPathOf("1:\\x"), "1:\\x");
#else
    EXPECT_EQ(HostPathOf("i:\\eprom\\D4LOGO.BMP"), "i:\\eprom\\D4LOGO.BMP");
#endif
}

}  // namespace
}  // namespace modfuse
