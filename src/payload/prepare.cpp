#include "payload/prepare.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "core/catalogue.h"
#include "core/names.h"
#include "image/add.h"
#include "image/boot_vga.h"
#include "lzh/archive.h"
#include "payload/bitmap.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "payload/mib.h"
#include "payload/picture.h"
#include "payload/standard_bmp.h"
#include "payload/payload_rules.h"
#include "payload/rom_checks.h"
#include "platform/messages.h"
#include "platform/files.h"

namespace modfuse {

bool IsArchiveFile(ByteView head) { return head.matches(2, "-lh", 3); }
bool IsBitmapFile(ByteView head) { return head.matches(0, "BM", 2); }
bool IsDosExecutable(ByteView head) { return head.matches(0, "MZ", 2); }

namespace {

// A dry run keeps the product files it makes in memory: later passes read
// them from here, and nothing reaches the folder.
bool g_holdProducts = false;
std::map<std::string, Bytes> g_heldProducts;

// Reads a file of the current folder, or the product file of that name that
// a dry run holds.
bool ReadFileOrProduct(const std::string& path, Bytes& out) {
    if (g_holdProducts) {
        if (auto it = g_heldProducts.find(path); it != g_heldProducts.end()) {
            out = it->second;
            return true;
        }
    }
    return ReadWholeFile(path, out);
}

}  // namespace

void HoldProductFiles(bool hold) {
    g_holdProducts = hold;
    g_heldProducts.clear();
}

Payload ArchivePayload(PassInput& in, ByteView data, int packMode, const std::string& memberName) {
    Payload payload;
    if (in.State.Squeeze) {
        PackArchiveSqueezed(data, packMode, memberName, in.State.TypeText, payload.Data);
        if (in.State.DryRun) {
            // What the squeeze saves: the bit-exact member beside it.
            Bytes plain;
            PackArchive(data, packMode & kPackStoreBit, memberName, in.State.TypeText, plain);
            if (plain.size() > payload.Data.size()) in.State.SqueezeSaved += plain.size() - payload.Data.size();
        }
    } else {
        PackArchive(data, packMode, memberName, in.State.TypeText, payload.Data);
    }
    payload.Outcome = PayloadOutcome::kReady;
    return payload;
}

Payload ArchiveFilePayload(PassInput& in, const std::string& source, int packMode, const std::string& memberName) {
    Bytes data;
    if (!ReadFileOrProduct(source, data)) {
        Diagnose("Can't open %s\n", source.c_str());
        return {};
    }
    return ArchivePayload(in, ByteView(data), packMode, memberName.empty() ? BaseName(source) : memberName);
}

void PrintCombine(const std::string& file, const std::string& imageName) {
    Report("Combine %s file to %s...\n", file.c_str(), imageName.c_str());
}

Bytes LoadImageOf(ByteView executable) {
    std::uint16_t paragraphs;
    if (!executable.u16(8, paragraphs)) return {};
    std::uint64_t start = static_cast<std::uint64_t>(paragraphs) * 16;
    if (start >= executable.size()) return {};
    return executable.copy(start, executable.size() - start);
}

Bytes PrefixJpegImage(ByteView picture) {
    Bytes prefixed(16 + picture.size(), 0);
    if (picture.size()) std::memcpy(prefixed.data() + 16, picture.data(), picture.size());
    return prefixed;
}

bool WriteProductFile(const std::string& name, ByteView bytes) {
    if (g_holdProducts) {
        g_heldProducts[name] = Bytes(bytes.data(), bytes.data() + bytes.size());
        return true;
    }
    std::string error;
    if (ReplaceFileAtomically(name, bytes, error)) return true;
    Warn("%s\n", error.c_str());
    return false;
}

bool MakeFromExecutable(const std::string& executable, const std::string& product, bool keepProductOfNonExecutable) {
    Bytes exe;
    if (!ReadWholeFile(executable, exe)) {
        Report("%s file open error !!!\n", executable.c_str());
        return false;
    }
    if (exe.empty()) return false;
    if (IsDosExecutable(ByteView(exe))) return WriteProductFile(product, ByteView(LoadImageOf(ByteView(exe))));
    if (keepProductOfNonExecutable) return true;
    return WriteProductFile(product, ByteView());
}

void AppendDsdt(const std::string& table, const std::string& dsdt) {
    Bytes combined;
    if (!ReadFileOrProduct(table, combined) || combined.empty()) return;
    Bytes tail;
    if (!ReadWholeFile(dsdt, tail)) tail.clear();
    // Each piece keeps at most its first 32 KB. A cut table is a broken
    // table, so the user is told.
    for (auto [bytes, name] : {std::pair{&combined, &table}, std::pair{&tail, &dsdt}}) {
        if (bytes->size() <= kAcpiPieceLimit) continue;
        bytes->resize(kAcpiPieceLimit);
        Warn("CAUTION: %s is longer than %zu bytes, the ACPI table was cut to its first %zu bytes", name->c_str(),
            kAcpiPieceLimit, kAcpiPieceLimit);
        Say(Channel::kConsole, "\n");
    }
    combined.insert(combined.end(), tail.begin(), tail.end());
    WriteProductFile(table, ByteView(combined));
}

std::string HostPathOf(const std::string& dosPath) { return HostPathOfDosPath(dosPath); }

namespace {

constexpr const char* kNcpuCodeFile = "NCPUCODE.BIN";
// The member names under which the default EPA picture and JPEG pictures
// have always been recorded.
constexpr const char* kBitmapMemberName = "TavikBmp.bmp";
constexpr const char* kJpegMemberName = "TVK-JPEG.BIN";
constexpr int kOptionBootVga = 37;

Payload Stopped() {
    Payload payload;
    payload.Outcome = PayloadOutcome::kStop;
    return payload;
}

Payload Ready(Bytes data, bool readyArchive = false, PayloadTarget target = PayloadTarget::kChain) {
    Payload payload;
    payload.Outcome = PayloadOutcome::kReady;
    payload.Data = std::move(data);
    payload.ReadyArchive = readyArchive;
    payload.Target = target;
    return payload;
}

bool HasFlag(int optionIndex, unsigned flag) {
    const ComponentKind* kind = FindKind(optionIndex);
    return kind && (kind->Flags & flag);
}

// The EPA keywords and /logo2 to /logo6 take their bitmaps as EPA pictures,
// not as full-screen logos.
bool IsEpaPicture(int optionIndex) { return HasFlag(optionIndex, kEpaPicture); }

// The member name of a RomFile: its base name, as real images record it.
std::string MemberNameOf(const PassInput& in) { return BaseName(in.State.RomFileName); }

bool IsBootVgaPass(const PassInput& in) { return in.State.OptionIndex == kOptionBootVga; }
bool IsNoCompressPass(const PassInput& in) { return in.State.OptionIndex == kOptionNoCompress; }
bool IsNcCpuCodePass(const PassInput& in) { return in.State.OptionIndex == kOptionNcCpuCode; }
bool HoldsArchive(const PassInput& in) { return IsArchiveFile(ByteView(in.Head)); }
bool AnyFile(const PassInput&) { return true; }

// /btvga: the RomFile itself is the payload, placed into the boot block.
Payload TakeBootVga(PassInput& in) { return Ready(in.File, false, PayloadTarget::kBootBlock); }

// /NoCompress: the file is stored as it is, whatever it holds.
Payload PrepareStored(PassInput& in) { return ArchivePayload(in, ByteView(in.File), kPackStore, MemberNameOf(in)); }

// /NC_CPUCODE: the raw microcode, not an archive; "NCPUCODE.BIN" is its product file.
Payload PrepareNcpuCode(PassInput& in) {
    if (in.File.empty()) {
        RemoveFile(kNcpuCodeFile);
        return {};
    }
    Bytes block;
    if (IsDosExecutable(ByteView(in.File))) block = LoadImageOf(ByteView(in.File));
    if (!WriteProductFile(kNcpuCodeFile, ByteView(block))) return {};
    PrintCombine(kNcpuCodeFile, in.State.ImageName);
    return Ready(std::move(block));
}

// A file that already is an archive is spliced as it is.
Payload PrepareReadyArchive(PassInput& in) {
    PrintCombine(in.State.RomFileName, in.State.ImageName);
    return Ready(in.File, true);
}

Payload PrepareCompressed(PassInput& in) { return ArchivePayload(in, ByteView(in.File), kPackCompress, MemberNameOf(in)); }

bool IsMibPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kMibDocument); }
bool IsTakenAsIsPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kTakenAsIs); }
bool IsJpegPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kJpeg); }
bool HoldsBitmap(const PassInput& in) { return IsBitmapFile(ByteView(in.Head)); }
bool HoldsExecutable(const PassInput& in) { return IsDosExecutable(ByteView(in.Head)); }

// /mib: the text is packed into the paged document form first.
Payload PrepareMibDocument(PassInput& in) {
    return ArchivePayload(in, ByteView(PackMibBytes(ByteView(in.File))), kPackCompress, MemberNameOf(in));
}

bool IsLogoPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kLogoPicture); }
std::pair<int, int> LargestPicture(const BiosImage& image, int option, bool screenLogo);
std::pair<int, int> LargestPictureOfPass(const PassInput& in);

// A 16- or 256-colour uncompressed BMP: the form the bitmap converters take
// as it is, byte for byte.
bool IsLegacyBitmap(ByteView file) {
    const std::uint32_t depth = BitmapDepth(file);
    return IsBitmapFile(file) && (depth == 4 || depth == 8) && file.u32or(30, 0) == 0;
}

// A picture of another kind (PNG, JPEG, GIF, BMP of another depth, TGA)
// given to a logo or EPA kind: decoded, and turned into the board's form.
// The OSB kinds keep a BMP's indices and colours, so they take BMP files only.
bool HoldsPicture(const PassInput& in) {
    if (!IsLogoPass(in) || HasFlag(in.State.OptionIndex, kOsbBitmap)) return false;
    const ByteView file(in.File);
    const std::string format = PictureFormatOf(file, in.State.RomFileName);
    if (format.empty()) return false;
    if (format == "BMP" && IsLegacyBitmap(file)) {
        // Such a BMP goes to the converters as it is, unless --fit has to
        // scale it down, or it is a 256-colour full-screen logo for boards
        // that show none (it is reduced to 16 colours; --force keeps it).
        const bool screenLogo = !HasFlag(in.State.OptionIndex, kEpaPicture);
        if (screenLogo && BitmapDepth(file) == 8 && !in.State.Force && !FindLogoSignature(in.Image).Has256ColourLogo)
            return true;
        if (!in.State.Fit) return false;
        const auto [maxWidth, maxHeight] = LargestPictureOfPass(in);
        const int height = std::abs(static_cast<int>(file.u32or(22, 0)));
        if (static_cast<int>(file.u32or(18, 0)) <= maxWidth && height <= maxHeight) return false;
    }
    return true;
}

// A PNG, JPEG or GIF given to an OSB kind, which keeps a BMP file's own
// indices and colours: stored raw, the board would draw garbage.
bool HoldsOsbForeignPicture(const PassInput& in) {
    if (!IsLogoPass(in) || !HasFlag(in.State.OptionIndex, kOsbBitmap)) return false;
    const std::string format = PictureFormatOf(ByteView(in.Head));
    return !format.empty() && format != "BMP";
}

Payload RefuseOsbForeignPicture(PassInput& in) {
    Warn("CAUTION: %s is a %s picture, not a BMP file; the OSB kinds take 16- or 256-colour BMP files only; nothing "
        "added\n",
        in.State.RomFileName.c_str(), PictureFormatOf(ByteView(in.Head)).c_str());
    in.State.RecordFailure(in.State.OptionIndex);
    return Stopped();
}

// The EPA kinds whose picture may take the character-cell form of the
// image's own EPA member.
bool IsEpaKind(int optionIndex) { return HasFlag(optionIndex, kCellForm); }

constexpr std::uint16_t kEpaType = 0x4002;
// The grid of a cell-form EPA picture when the image has none to go by.
constexpr int kDefaultCellColumns = 17, kDefaultCellRows = 6;
// A full-screen logo is drawn on the 640 x 480 screen; some boards write
// their setup prompt over the rows from this one on.
constexpr int kScreenWidth = 640, kScreenHeight = 480;
constexpr std::uint32_t kPromptRow = 464;

// "1,843": a count with thousands separated, as the conversion lines give it.
std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string PercentOf(std::uint64_t part, std::uint64_t whole) {
    if (!whole) return "0%";
    const std::uint64_t percent = (part * 100 + whole / 2) / whole;
    // A change of a few pixels is not shown as none.
    return std::to_string(part && !percent ? 1 : percent) + "%";
}

// "logo.png (24-bit PNG, 1,843 colours)".
std::string DescribePicture(const std::string& name, const PictureRead& read, std::uint64_t colours) {
    std::string what = name + " (";
    if (read.Bits) what += std::to_string(read.Bits) + "-bit ";
    return what + read.Format + ", " + Grouped(colours) + (colours == 1 ? " colour)" : " colours)");
}

// The preview of a pass: the picture as the board will draw it, as a PNG file.
void KeepPreview(PassInput& in, const RgbPicture& shown) {
    if (in.State.PreviewTo) *in.State.PreviewTo = EncodePng(shown);
}

// The payload of a converted picture: packed as the member, except for a
// preview, which adds nothing and so compresses nothing (the compressor's
// window, which the passes of a run share, stays as it was).
Payload PictureArchive(PassInput& in, const Bytes& data, const std::string& memberName) {
    if (in.State.PreviewTo) return Ready(data);
    return ArchivePayload(in, ByteView(data), kPackCompress, memberName);
}

// The character-cell form: the picture goes into the grid and trailer of the
// image's EPA member (or a 17 x 6 grid with an empty trailer). `note` ends
// the conversion line: what happened to the picture's colours.
Payload PrepareCellPixels(PassInput& in, const std::optional<CellPicture>& current, const Pixels16& pixels,
                          const std::string& what, const std::string& note) {
    const int columns = current ? current->Columns : kDefaultCellColumns;
    const int rows = current ? current->Rows : kDefaultCellRows;
    const Bytes trailer = current ? current->Trailer : Bytes(kCellTrailerBytes, 0);
    CellConversion cells = PixelsToCells(pixels, columns, rows, ByteView(trailer));
    if (cells.Result == CellConversion::kTooLarge) {
        Warn("CAUTION: %s is %d x %d pixels; the EPA picture of %s is a grid of %d x %d character cells, "
            "which holds %d x %d pixels at most; nothing added (--fit scales it down)\n",
            in.State.RomFileName.c_str(), pixels.Width, pixels.Height, in.Image.Name.c_str(), columns, rows,
            cells.FitWidth, cells.FitHeight);
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    if (cells.Result != CellConversion::kConverted) {
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    Note("Note: %s goes into the character-cell form of the EPA picture (%d x %d cells); %s, %d cells lost colours "
        "(a cell holds two)\n",
        what.c_str(), columns, rows, note.c_str(), cells.CellsReduced);
    if (in.State.PreviewTo) {
        std::vector<Rgb> standard(StandardColours().begin(), StandardColours().end());
        KeepPreview(in, PaintPixels(RenderCells(cells.Picture), standard));
    }
    return PictureArchive(in, EncodeCellPicture(cells.Picture), MemberNameOf(in));
}

Payload PrepareCellPicture(PassInput& in, const std::optional<CellPicture>& current) {
    StandardBmpRead read = ReadStandardColourBmp(ByteView(in.File));
    if (read.Result != StandardBmpRead::kRead) {
        Warn("CAUTION: %s is no 16- or 256-colour BMP file that can be read; nothing added\n", in.State.RomFileName.c_str());
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    return PrepareCellPixels(in, current, read.Pixels, in.State.RomFileName,
                             std::to_string(read.ChangedPixels) + " pixels took the nearest standard colour");
}

// The note of an image whose boards show no sign of reading bitmap logos.
void FallbackSignatureNote(const BiosImage& image, const LogoSignature& sig) {
    std::string searched;
    for (std::uint32_t at : sig.Searched) {
        char text[16];
        std::snprintf(text, sizeof text, "%05Xh", static_cast<unsigned>(at));
        searched += (searched.empty() ? "" : ", ") + std::string(text);
    }
    Note("Note: %s shows no sign of bitmap logo support (no bitmap logo member, %s); the logo is written with the "
        "signature \"TVBM\"\n",
        image.Name.c_str(),
        searched.empty() ? "no System BIOS-type module"
                         : ("no logo check in its System BIOS-type module" + std::string(sig.Searched.size() > 1 ? "s" : "") +
                            " at " + searched).c_str());
}

// The image's EPA picture when it has the character-cell form.
std::optional<CellPicture> ImageCellEpa(const BiosImage& image) {
    std::optional<CellPicture> current;
    if (std::optional<Bytes> epa = ExpandFirstMember(image, kEpaType)) {
        CellPicture cells;
        if (ParseCellPicture(ByteView(*epa), cells)) current = std::move(cells);
    }
    return current;
}

// The largest picture a kind of the image takes: the screen for a full-screen
// logo; for an EPA picture the size of the image's own one (in the bitmap
// form), else the screen.
// The same for the pass, where an EPA picture in the character-cell form
// takes the pixels of its grid.
std::pair<int, int> LargestPictureOfPass(const PassInput& in) {
    const int option = in.State.OptionIndex;
    if (IsEpaKind(option)) {
        const std::optional<CellPicture> current = ImageCellEpa(in.Image);
        if (in.State.CellEpa.value_or(current.has_value())) {
            return {(current ? current->Columns : kDefaultCellColumns) * kCellWidth,
                    (current ? current->Rows : kDefaultCellRows) * kCellHeight};
        }
    }
    return LargestPicture(in.Image, option, !IsEpaPicture(option));
}

std::pair<int, int> LargestPicture(const BiosImage& image, int option, bool screenLogo) {
    if (!screenLogo) {
        const ComponentKind* kind = FindKind(option);
        if (kind) {
            if (std::optional<Bytes> own = ExpandFirstMember(image, static_cast<std::uint16_t>(kind->TypeWord))) {
                if (std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(*own)))
                    return {layout->Width, layout->Height};
            }
        }
    }
    return {kScreenWidth, kScreenHeight};
}

// Whether a LogoBitmap for the image's boards takes the standard VGA palette:
// as --logo-palette says, else when no logo of the image loads a palette.
bool TakesStandardPalette(const PassInput& in, const LogoSignature& sig) {
    return in.State.StandardPalette.value_or(!sig.LoadsPalettes);
}

// A bitmap becomes a LogoBitmap, in the form the kind shows it in and with
// what the image's boards check and draw: the signature their System BIOS
// compares, and for the logo kinds the standard palette unless they load
// palettes, and no 256-colour full-screen logo unless the image already has
// one. `pictureNote`, for a
// bitmap made from a picture of another kind, is the conversion line said
// in place of the bitmap's own. False stops the command line; the reason was
// printed.
bool ConvertBitmap(PassInput& in, ByteView file, int option, bool screenLogo, std::uint8_t options, Bytes& logo,
                   const LogoSignature& sig, const std::string* pictureNote) {
    const std::string& name = in.State.RomFileName.empty() ? std::string("TAVIKEPA.BIN") : in.State.RomFileName;
    if (sig.From == LogoSignature::kFallback) FallbackSignatureNote(in.Image, sig);
    int converted;
    bool keepSignature = false;
    if (HasFlag(option, kOsbBitmap)) {
        converted = ConvertToOsbBitmap(file, logo, in.State.OsbNumbers);
        keepSignature = in.State.OsbNumbers.given;  // its two numbers stand where the signature goes
    } else if (!HasFlag(option, kLogoPicture)) {
        // Kinds that boards do not draw at POST (the OEM and JPEG kinds, and
        // every kind without a logo flag): the file is converted as it always
        // was, whatever its depth and size, with the picture's own palette.
        converted = ConvertToPlainLogoBitmap(file, logo, screenLogo, options, in.State.NoReserve);
    } else {
        const bool deep = BitmapDepth(file) == 8;
        if (screenLogo && deep && !sig.Has256ColourLogo && !in.State.Force) {
            Warn("CAUTION: %s is a 256-colour picture; nothing added. A full-screen logo in 256 colours can hang a "
                "board at POST, and %s holds none (--force adds it all the same)\n",
                name.c_str(), in.Image.Name.c_str());
            in.State.RecordFailure(option);
            return false;
        }
        const std::uint32_t width = file.u16or(18, 0), height = file.u16or(22, 0);
        if (screenLogo && (width > kScreenWidth || height > kScreenHeight) && !in.State.Force) {
            Warn("CAUTION: %s is %u x %u pixels; a full-screen logo takes %d x %d pixels at most; nothing added "
                "(--fit scales it down)\n",
                name.c_str(), width, height, kScreenWidth, kScreenHeight);
            in.State.RecordFailure(option);
            return false;
        }
        const bool standard = TakesStandardPalette(in, sig) && !(screenLogo && deep);
        std::uint64_t changed = 0, merged = 0;
        if (standard) {
            converted = ConvertToStandardLogoBitmap(file, logo, &changed);
        } else {
            converted = ConvertToLogoBitmap(file, logo, screenLogo, options, in.State.NoReserve, &changed, &merged);
        }
        if (converted && pictureNote) {
            Note("%s\n", pictureNote->c_str());
        } else if (converted) {
            Note("Note: %s uses %s; %llu pixels changed colour\n", name.c_str(),
                standard ? "the standard VGA palette (the boards of this image draw with it)"
                         : "the picture's own palette",
                static_cast<unsigned long long>(changed));
            if (merged) {
                Note("Note: %s has more colours than the board's palette has slots (slot 6 takes none of its own); "
                    "%llu pixels took the nearest colour that has one\n",
                    name.c_str(), static_cast<unsigned long long>(merged));
            }
        }
        if (converted && screenLogo && ByteView(logo).u16or(6, 0) > kPromptRow) {
            Note("Note: %s is %u rows tall; some boards write their setup prompt over rows %u-%d\n", name.c_str(),
                static_cast<unsigned>(ByteView(logo).u16or(6, 0)), kPromptRow, kScreenHeight - 1);
        }
    }
    if (!converted) {
        in.State.RecordFailure(option);
        return false;
    }
    if (!keepSignature) std::memcpy(logo.data(), sig.Bytes.data(), sig.Bytes.size());
    KeepPreview(in, RenderLogoBitmap(ByteView(logo)));
    return true;
}

bool ConvertPicture(PassInput& in, ByteView file, int option, bool screenLogo, std::uint8_t options, Bytes& logo) {
    return ConvertBitmap(in, file, option, screenLogo, options, logo, FindLogoSignature(in.Image), nullptr);
}

// The colours that the bitmap converter keeps in slots of their own for the
// BIOS's text and frames (as it makes them from a table that holds these
// colours first): a picture reduced for such a palette leaves their slots
// to them, and may use them.
std::vector<Rgb> ReservedColours(bool screenLogo, std::uint8_t options, bool noReserve) {
    std::vector<Rgb> fixed;
    if (noReserve) return fixed;
    const bool dark = !(options & 0x40);
    const bool grey = (!screenLogo || !(options & 0x01)) && !(options & 0x10);
    const bool blue = !screenLogo && !(options & 0x80);
    const bool white = !(options & 0x01) && !(options & 0x20);
    if (dark) fixed.push_back(Rgb{0, 0, 0});
    if (grey) fixed.push_back(Rgb{0x80, 0x80, 0x80});
    if (blue) fixed.push_back(Rgb{0, 0, 0xFF});
    if (white) fixed.push_back(Rgb{0xFF, 0xFF, 0xFF});
    return fixed;
}

// A picture of another kind than a 16- or 256-colour BMP, for a logo or EPA
// kind: decoded in full, fitted when --fit asks, reduced to the 16 standard
// colours (standard-palette boards) or to a palette of its own chosen by a
// median cut, and then converted as a 16-colour BMP would be.
Payload PreparePicture(PassInput& in) {
    const int option = in.State.OptionIndex;
    const std::string& name = in.State.RomFileName;
    PictureRead read = ReadPicture(ByteView(in.File), name);
    if (read.Result != PictureRead::kRead) {
        if (read.Result == PictureRead::kTooLarge) {
            Warn("CAUTION: %s claims to be %d x %d pixels; pictures of at most %d x %d pixels are read; nothing "
                "added\n",
                name.c_str(), read.ClaimedWidth, read.ClaimedHeight, kMaxPictureSide, kMaxPictureSide);
        } else {
            Warn("CAUTION: %s is a %s picture that cannot be read (%s); nothing added\n", name.c_str(),
                read.Format.c_str(), read.Reason.empty() ? "damaged" : read.Reason.c_str());
        }
        in.State.RecordFailure(option);
        return Stopped();
    }
    const std::string what = DescribePicture(name, read, CountColours(read.Picture));
    const std::vector<Rgb> standardColours(StandardColours().begin(), StandardColours().end());
    const char* how = in.State.Dither ? "dithered" : "reduced";

    if (IsEpaKind(option)) {
        const std::optional<CellPicture> current = ImageCellEpa(in.Image);
        if (in.State.CellEpa.value_or(current.has_value())) {
            const int columns = current ? current->Columns : kDefaultCellColumns;
            const int rows = current ? current->Rows : kDefaultCellRows;
            RgbPicture picture = std::move(read.Picture);
            const int fitWidth = columns * kCellWidth, fitHeight = rows * kCellHeight;
            std::string scaled;
            if (in.State.Fit && (picture.Width > fitWidth || picture.Height > fitHeight)) {
                // Scaled to fit the grid, which centres it.
                scaled = " (scaled down from " + std::to_string(picture.Width) + " x " +
                         std::to_string(picture.Height) + ")";
                RgbPicture fitted = FitPicture(picture, fitWidth, fitHeight);
                picture = std::move(fitted);
            }
            const Pixels16 pixels = MapToPalette(picture, standardColours, in.State.Dither);
            const std::uint64_t changed = ChangedPixels(PaintPixels(pixels, standardColours), picture);
            return PrepareCellPixels(in, current, pixels, what + scaled,
                                     std::string("it was ") + how + " to the 16 standard colours, " +
                                         PercentOf(changed, picture.Pixels.size()) + " of its pixels changed colour");
        }
    }

    const bool screenLogo = !IsEpaPicture(option);
    const std::uint8_t options = screenLogo ? in.Image.LogoOptionByte
                                            : static_cast<std::uint8_t>(in.Image.LogoOptionByte & ~0x01);
    const auto [maxWidth, maxHeight] = LargestPicture(in.Image, option, screenLogo);
    RgbPicture picture = std::move(read.Picture);
    std::string fitted;
    if (picture.Width > maxWidth || picture.Height > maxHeight) {
        if (!in.State.Fit) {
            Warn("CAUTION: %s is %d x %d pixels; %s of %s takes %d x %d pixels at most; nothing added (--fit scales "
                "it down)\n",
                name.c_str(), picture.Width, picture.Height, screenLogo ? "the full-screen logo" : "this EPA picture",
                in.Image.Name.c_str(), maxWidth, maxHeight);
            in.State.RecordFailure(option);
            return Stopped();
        }
        fitted = " (scaled down from " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
                 " to fit " + std::to_string(maxWidth) + " x " + std::to_string(maxHeight) + ")";
        RgbPicture scaled = FitPicture(picture, maxWidth, maxHeight);
        picture = std::move(scaled);
    }

    const LogoSignature sig = FindLogoSignature(in.Image);
    const bool standard = TakesStandardPalette(in, sig);
    std::vector<Rgb> palette;
    std::string target;
    if (standard) {
        palette = standardColours;
        target = "the 16 standard colours";
    } else {
        palette = ReservedColours(screenLogo, options, in.State.NoReserve);
        // Slot 6 takes no colour of its own: 15 slots, less the reserved ones.
        const int free = 15 - static_cast<int>(palette.size());
        const std::vector<Rgb> chosen = MedianCutPalette(picture, free);
        palette.insert(palette.end(), chosen.begin(), chosen.end());
        target = std::to_string(chosen.size()) + " colours of its own (a median cut)";
    }
    const Pixels16 pixels = MapToPalette(picture, palette, in.State.Dither);
    const Bytes bmp = standard ? StandardColourBmp(pixels) : IndexedBmp16(pixels, palette);
    const std::uint64_t changed = ChangedPixels(PaintPixels(pixels, palette), picture);
    const std::string note = "Note: " + what + fitted + " was " + how + " to " + target + "; " +
                             PercentOf(changed, picture.Pixels.size()) + " of its pixels changed colour";
    Bytes logo;
    if (!ConvertBitmap(in, ByteView(bmp), option, screenLogo, options, logo, sig, &note)) return Stopped();
    return PictureArchive(in, logo, MemberNameOf(in));
}

// A bitmap becomes a LogoBitmap, in the form the kind shows it in. A refused
// bitmap stops the command line; the converter printed why.
Payload PrepareBitmap(PassInput& in) {
    const int option = in.State.OptionIndex;
    if (IsEpaKind(option)) {
        const std::optional<CellPicture> current = ImageCellEpa(in.Image);
        if (in.State.CellEpa.value_or(current.has_value())) return PrepareCellPicture(in, current);
    }
    Bytes logo;
    const bool screenLogo = !HasFlag(option, kOsbBitmap) && !IsEpaPicture(option);
    const std::uint8_t options = screenLogo ? in.Image.LogoOptionByte
                                            : static_cast<std::uint8_t>(in.Image.LogoOptionByte & ~0x01);
    if (!ConvertPicture(in, ByteView(in.File), option, screenLogo, options, logo)) return Stopped();
    return PictureArchive(in, logo, MemberNameOf(in));
}

// A DOS executable: its load image is stored as it is, under the RomFile's
// base name. The RomFile itself is only read.
Payload PrepareExecutable(PassInput& in) {
    return ArchivePayload(in, ByteView(LoadImageOf(ByteView(in.File))), kPackStoreLoadImage, MemberNameOf(in));
}

// /JPEG..3: the picture gets 16 zero bytes in front and the member the name "TVK-JPEG.BIN".
Payload PrepareJpeg(PassInput& in) {
    return ArchivePayload(in, ByteView(PrefixJpegImage(ByteView(in.File))), kPackCompress, kJpegMemberName);
}

// The rules for a pass with a RomFile, in the order they are tried.
const PayloadRule kRomFileRules[] = {
    {"boot-block VGA ROM", IsBootVgaPass, TakeBootVga},
    {"picture", HoldsPicture, PreparePicture},
    {"picture of another format for an OSB kind", HoldsOsbForeignPicture, RefuseOsbForeignPicture},
    {"stored file", IsNoCompressPass, PrepareStored},
    {"non-compressed CPU code", IsNcCpuCodePass, PrepareNcpuCode},
    {"ready archive", HoldsArchive, PrepareReadyArchive},
    {"MIB document", IsMibPass, PrepareMibDocument},
    {"flash ROM as it is", IsTakenAsIsPass, PrepareCompressed},
    {"bitmap", HoldsBitmap, PrepareBitmap},
    {"DOS executable", HoldsExecutable, PrepareExecutable},
    {"JPEG picture", IsJpegPass, PrepareJpeg},
    {"compressed file", AnyFile, PrepareCompressed},
};

bool Opens(const std::string& path) {
    Bytes probe;
    return ReadFilePrefix(path, 1, probe);
}

// A default payload that already is an archive, under a fixed drive-letter
// path; messages name the path as written.
Payload DefaultArchive(PassInput& in, const char* dosPath) {
    const std::string path = HostPathOf(dosPath);
    Bytes archive;
    if (!ReadWholeFile(path, archive)) return {};
    PrintCombine(dosPath, in.State.ImageName);
    return Ready(std::move(archive), true);
}

// A default payload compressed from a file of the current directory.
Payload DefaultCompressed(PassInput& in, const char* file) {
    Payload payload = ArchiveFilePayload(in, file, kPackCompress);
    if (payload.Outcome == PayloadOutcome::kReady) PrintCombine(file, in.State.ImageName);
    return payload;
}

constexpr const char* kDefaultLogo = "i:\\eprom\\D4LOGO.BMP";
constexpr const char* kDefaultVsa = "i:\\eprom\\vsa66.bin";

Payload DefaultLogo(PassInput& in) { return DefaultArchive(in, kDefaultLogo); }
Payload DefaultVsa(PassInput& in) { return DefaultArchive(in, kDefaultVsa); }

Payload DefaultCpuCode(PassInput& in) {
    if (!MakeFromExecutable("CPUCODE.EXE", "CPUCODE.BIN", false)) return {};
    return DefaultCompressed(in, "CPUCODE.BIN");
}

// /epa: the EPA executable carries the picture, a bitmap that is converted
// like an EPA logo with no options, or a ready picture.
Payload DefaultEpa(PassInput& in) {
    constexpr const char* kProduct = "TAVIKEPA.BIN";
    if (!MakeFromExecutable("TAVIKEPA.EXE", kProduct, false)) return {};
    Bytes picture;
    if (!ReadFileOrProduct(kProduct, picture)) picture.clear();
    Payload payload;
    if (IsBitmapFile(ByteView(picture))) {
        Bytes logo;
        if (!ConvertPicture(in, ByteView(picture), in.State.OptionIndex, false, 0, logo)) return Stopped();
        payload = PictureArchive(in, logo, kBitmapMemberName);
    } else {
        payload = ArchiveFilePayload(in, kProduct, kPackCompress);
    }
    if (payload.Outcome == PayloadOutcome::kReady) PrintCombine(kProduct, in.State.ImageName);
    return payload;
}

Payload DefaultAcpi(PassInput& in) { return DefaultCompressed(in, "ACPITBL.BIN"); }

// /acpitbl: the tables of "ACPITBL.EXE" with "DSDT.AML" after them. An
// "ACPITBL.EXE" that is no executable leaves an earlier "ACPITBL.BIN" in use.
Payload DefaultAcpiTables(PassInput& in) {
    if (!MakeFromExecutable("ACPITBL.EXE", "ACPITBL.BIN", true)) return {};
    AppendDsdt("ACPITBL.BIN", "DSDT.AML");
    return DefaultCompressed(in, "ACPITBL.BIN");
}

Payload DefaultHpm(PassInput& in) {
    if (!Opens("SMI.BIN")) return {};
    return DefaultCompressed(in, "SMI.BIN");
}

Payload DefaultHpc(PassInput& in) {
    if (!MakeFromExecutable("HPM.EXE", "HPM.BIN", false)) return {};
    return DefaultCompressed(in, "HPM.BIN");
}

// Default payloads of the kinds that may stand without a RomFile. A kind
// that is not listed has none.
const DefaultPayloadRule kDefaultPayloads[] = {
    {5, DefaultLogo, kDefaultLogo},
    {8, DefaultCpuCode, nullptr},
    {9, DefaultEpa, nullptr},
    {10, DefaultAcpi, "ACPITBL.BIN"},
    {11, DefaultAcpiTables, nullptr},
    {12, DefaultVsa, kDefaultVsa},
    {14, DefaultHpm, "SMI.BIN"},
    {15, DefaultHpc, nullptr},
};

const char* NotFoundName(int optionIndex) {
    for (const DefaultPayloadRule& rule : kDefaultPayloads) {
        if (rule.OptionIndex == optionIndex) return rule.NotFoundName;
    }
    return nullptr;
}

Payload PrepareFromRomFile(PassInput& in) {
    for (const PayloadRule& rule : kRomFileRules) {
        if (rule.Applies(in)) return rule.Prepare(in);
    }
    return {};
}

Payload PrepareDefault(PassInput& in) {
    for (const DefaultPayloadRule& rule : kDefaultPayloads) {
        if (rule.OptionIndex == in.State.OptionIndex) return rule.Prepare(in);
    }
    return {};
}

// Nothing is added: the pass fails and the next one runs.
void NoPayload(const PassInput& in) {
    if (!in.HasRomFile) {
        if (const char* name = NotFoundName(in.State.OptionIndex)) Warn("Not found %s file !!!", name);
    }
    Say(Channel::kConsole, "\n");
    in.State.RecordFailure(in.State.OptionIndex);
}

}  // namespace

void ExtractedFileForm(int k, const std::string& fileName, Bytes& data) {
    CellPicture cells;
    if (IsEpaKind(k) && ParseCellPicture(ByteView(data), cells)) {
        // The character-cell form of the EPA picture comes back as a
        // 16-colour BMP in the standard text colours.
        data = CellPictureToBmp(cells);
    } else if (HasFlag(k, kBitmapBack)) {
        Bytes bmp;
        if (LogoBitmapToBmp(ByteView(data), bmp)) {
            data = std::move(bmp);
        } else {
            Warn(" !! %s does not hold a logo picture of the size it names; left as it is !!\n",
                 PrintableName(fileName).c_str());
        }
    }
}

void RunAddPass(BiosImage& image, RunState& state, bool hasRomFile) {
    if (!hasRomFile) {
        RunAddPass(image, state, nullptr);
        return;
    }
    Bytes file;
    if (!ReadWholeFile(state.RomFileName, file)) {
        Warn("Can't open %s file\n", state.RomFileName.c_str());
        Say(Channel::kConsole, "\n");
        state.RecordFailure(state.OptionIndex);
        state.AbortFlag = true;
        return;
    }
    RunAddPass(image, state, &file);
}

void RunAddPass(BiosImage& image, RunState& state, const Bytes* romFile) {
    const bool hasRomFile = romFile != nullptr;
    PassInput in{image, state, hasRomFile, {}, {}};
    Payload payload;
    if (hasRomFile) {
        in.File = *romFile;
        in.Head = ByteView(in.File).copy(0, std::min<std::size_t>(in.File.size(), kRomFileHeadSize));
        // An option ROM is checked before it is compressed and before the image is touched.
        if (IsOptionRomPass(state) && !CheckOptionRomFile(in)) {
            state.AbortFlag = true;
            return;
        }
        payload = PrepareFromRomFile(in);
    } else {
        payload = PrepareDefault(in);
    }

    if (payload.Outcome == PayloadOutcome::kStop) {
        state.AbortFlag = true;
        return;
    }
    if (payload.Outcome == PayloadOutcome::kNone) {
        NoPayload(in);
        return;
    }

    if (state.PreviewTo) {
        // A preview adds nothing: the picture the pass made was kept, or
        // there was none to show.
        if (state.PreviewTo->empty()) {
            Warn("CAUTION: %s does not become a picture of %s; there is nothing to preview\n",
                 state.RomFileName.empty() ? "the default payload" : state.RomFileName.c_str(), image.Name.c_str());
            state.RecordFailure(state.OptionIndex);
        }
        state.AbortFlag = true;
        return;
    }
    state.WorkedWithPayload = true;
    if (payload.Target == PayloadTarget::kBootBlock) {
        AddBootVga(image, state, state.RomFileName, ByteView(payload.Data));
        return;
    }
    AddInput add;
    add.OptionIndex = state.OptionIndex;
    add.NewType = static_cast<std::uint16_t>(state.TypeWord);
    add.Segment = state.Segment;
    add.Payload = std::move(payload.Data);
    add.ReadyArchive = payload.ReadyArchive;
    add.RomFileName = state.RomFileName;
    add.RomFile = std::move(in.File);
    AddComponent(image, state, add);
}

}  // namespace modfuse
