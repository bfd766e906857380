#include "payload/prepare.h"

#include <algorithm>
#include <cctype>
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

// A picture format that the board cannot draw, by its signature: named so
// that the refusal can say what the file is.
const char* ForeignPictureFormat(ByteView head) {
    if (head.matches(0, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
    if (head.matches(0, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (head.matches(0, "GIF87a", 6) || head.matches(0, "GIF89a", 6)) return "GIF";
    return nullptr;
}

bool IsLogoPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kLogoPicture); }
bool HoldsForeignPicture(const PassInput& in) { return IsLogoPass(in) && ForeignPictureFormat(ByteView(in.Head)); }

// A logo kind given a PNG, JPEG or GIF: stored raw, the board would draw
// garbage, so the pass is refused with the way to a bitmap it can take.
Payload RefuseForeignPicture(PassInput& in) {
    Warn("CAUTION: %s is a %s picture, not a BMP file; nothing added. Convert it to a 16-colour BMP first, "
        "for example: convert %s -colors 16 BMP3:logo.bmp\n",
        in.State.RomFileName.c_str(), ForeignPictureFormat(ByteView(in.Head)), in.State.RomFileName.c_str());
    in.State.RecordFailure(in.State.OptionIndex);
    return Stopped();
}

// The EPA kinds whose picture may take the character-cell form of the
// image's own EPA member.
bool IsEpaKind(int optionIndex) { return HasFlag(optionIndex, kCellForm); }

constexpr std::uint16_t kEpaType = 0x4002;
// The grid of a cell-form EPA picture when the image has none to go by.
constexpr int kDefaultCellColumns = 17, kDefaultCellRows = 6;
// Boards of the bitmap generation copy only this much of an expanded logo,
// and draw at most this many rows.
constexpr std::size_t kLogoCopyLimit = 0x20000;
constexpr std::uint32_t kLogoRowsDrawn = 464;

// The character-cell form: the picture goes into the grid and trailer of the
// image's EPA member (or a 17 x 6 grid with an empty trailer).
Payload PrepareCellPicture(PassInput& in, const std::optional<CellPicture>& current) {
    const int columns = current ? current->Columns : kDefaultCellColumns;
    const int rows = current ? current->Rows : kDefaultCellRows;
    const Bytes trailer = current ? current->Trailer : Bytes(kCellTrailerBytes, 0);
    StandardBmpRead read = ReadStandardColourBmp(ByteView(in.File));
    if (read.Result != StandardBmpRead::kRead) {
        Warn("CAUTION: %s is no 16- or 256-colour BMP file that can be read; nothing added\n", in.State.RomFileName.c_str());
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    CellConversion cells = PixelsToCells(read.Pixels, columns, rows, ByteView(trailer));
    if (cells.Result == CellConversion::kTooLarge) {
        Warn("CAUTION: %s is %d x %d pixels; the EPA picture of %s is a grid of %d x %d character cells, "
            "which holds %d x %d pixels at most; nothing added\n",
            in.State.RomFileName.c_str(), read.Pixels.Width, read.Pixels.Height, in.Image.Name.c_str(), columns, rows,
            cells.FitWidth, cells.FitHeight);
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    if (cells.Result != CellConversion::kConverted) {
        in.State.RecordFailure(in.State.OptionIndex);
        return Stopped();
    }
    Warn("Note: %s goes into the character-cell form of the EPA picture (%d x %d cells); %llu pixels took the "
        "nearest standard colour, %d cells lost colours (a cell holds two)\n",
        in.State.RomFileName.c_str(), columns, rows, static_cast<unsigned long long>(read.ChangedPixels),
        cells.CellsReduced);
    return ArchivePayload(in, ByteView(EncodeCellPicture(cells.Picture)), kPackCompress, MemberNameOf(in));
}

// A bitmap becomes a LogoBitmap, in the form the kind shows it in and with
// what the image's boards check and draw: the signature their System BIOS
// compares, the standard palette unless they load palettes, and no 256-colour
// full-screen logo unless the image already has one. False stops the command
// line; the reason was printed.
bool ConvertPicture(PassInput& in, ByteView file, int option, bool screenLogo, std::uint8_t options, Bytes& logo) {
    const std::string& name = in.State.RomFileName.empty() ? std::string("TAVIKEPA.BIN") : in.State.RomFileName;
    const LogoSignature sig = FindLogoSignature(in.Image);
    if (sig.From == LogoSignature::kFallback) {
        Warn("Note: %s shows no sign of bitmap logo support (no bitmap logo member, no logo check in its System "
            "BIOS module); the logo is written with the signature \"TVBM\"\n",
            in.Image.Name.c_str());
    }
    int converted;
    bool keepSignature = false;
    if (HasFlag(option, kOsbBitmap)) {
        converted = ConvertToOsbBitmap(file, logo, in.State.OsbNumbers);
        keepSignature = in.State.OsbNumbers.given;  // its two numbers stand where the signature goes
    } else {
        const bool deep = BitmapDepth(file) == 8;
        if (screenLogo && deep && !sig.Has256ColourLogo && !in.State.Force) {
            Warn("CAUTION: %s is a 256-colour picture; nothing added. A full-screen logo in 256 colours can hang a "
                "board at POST, and %s holds none. Make a 16-colour picture, for example: convert %s -colors 16 "
                "BMP3:logo.bmp (--force adds it all the same)\n",
                name.c_str(), in.Image.Name.c_str(), name.c_str());
            in.State.RecordFailure(option);
            return false;
        }
        const bool standard = in.State.StandardPalette.value_or(!sig.LoadsPalettes) && !(screenLogo && deep);
        std::uint64_t changed = 0;
        if (standard) {
            converted = ConvertToStandardLogoBitmap(file, logo, &changed);
        } else {
            converted = ConvertToLogoBitmap(file, logo, screenLogo, options, in.State.NoReserve, &changed);
        }
        if (converted) {
            Warn("Note: %s uses %s; %llu pixels changed colour\n", name.c_str(),
                standard ? "the standard VGA palette (the boards of this image draw with it)"
                         : "the picture's own palette",
                static_cast<unsigned long long>(changed));
        }
        if (converted == 1 && screenLogo) {
            const std::uint32_t height = ByteView(logo).u16or(6, 0);
            const std::uint32_t rowBytes = ((ByteView(logo).u16or(4, 0) + 7u) / 8u) * 4u;
            if (height > kLogoRowsDrawn && !in.State.Force) {
                Warn("CAUTION: %s is %u rows tall; boards of this kind draw %u rows at most; nothing added "
                    "(--force adds it all the same)\n",
                    name.c_str(), height, kLogoRowsDrawn);
                in.State.RecordFailure(option);
                return false;
            }
            if (logo.size() > kLogoCopyLimit && rowBytes) {
                Warn("Note: boards of this kind show only the first %zu rows of %s\n", (kLogoCopyLimit - 8) / rowBytes,
                    name.c_str());
            }
        }
    }
    if (!converted) {
        in.State.RecordFailure(option);
        return false;
    }
    if (!keepSignature) std::memcpy(logo.data(), sig.Bytes.data(), sig.Bytes.size());
    return true;
}

// A bitmap becomes a LogoBitmap, in the form the kind shows it in. A refused
// bitmap stops the command line; the converter printed why.
Payload PrepareBitmap(PassInput& in) {
    const int option = in.State.OptionIndex;
    if (IsEpaKind(option)) {
        std::optional<CellPicture> current;
        if (std::optional<Bytes> epa = ExpandFirstMember(in.Image, kEpaType)) {
            CellPicture cells;
            if (ParseCellPicture(ByteView(*epa), cells)) current = std::move(cells);
        }
        if (in.State.CellEpa.value_or(current.has_value())) return PrepareCellPicture(in, current);
    }
    Bytes logo;
    const bool screenLogo = !HasFlag(option, kOsbBitmap) && !IsEpaPicture(option);
    const std::uint8_t options = screenLogo ? in.Image.LogoOptionByte
                                            : static_cast<std::uint8_t>(in.Image.LogoOptionByte & ~0x01);
    if (!ConvertPicture(in, ByteView(in.File), option, screenLogo, options, logo)) return Stopped();
    return ArchivePayload(in, ByteView(logo), kPackCompress, MemberNameOf(in));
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
    {"picture of another format", HoldsForeignPicture, RefuseForeignPicture},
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
        payload = ArchivePayload(in, ByteView(logo), kPackCompress, kBitmapMemberName);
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
