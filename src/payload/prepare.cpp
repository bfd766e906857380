#include "payload/prepare.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "app/catalogue.h"
#include "image/add.h"
#include "image/boot_vga.h"
#include "lzh/archive.h"
#include "payload/bitmap.h"
#include "payload/mib.h"
#include "payload/payload_rules.h"
#include "platform/console.h"
#include "platform/files.h"

namespace modfuse {

bool IsArchiveFile(ByteView head) { return head.matches(2, "-lh", 3); }
bool IsBitmapFile(ByteView head) { return head.matches(0, "BM", 2); }
bool IsDosExecutable(ByteView head) { return head.matches(0, "MZ", 2); }

Payload ArchivePayload(PassInput& in, const std::string& source, int packMode, const std::string& memberName) {
    std::string name = source;
    AddToArchive(name, packMode, memberName, in.State.ArchiveName, in.State.TypeText);
    // An emptied source name says that nothing was written; an archive left
    // from an earlier pass or run must not be taken for this one.
    if (name.empty() || !FileExists(in.State.ArchiveName)) return {};
    return {PayloadOutcome::kReady, in.State.ArchiveName, false};
}

void PrintCombine(const std::string& file, const std::string& imageName) {
    Out("Combine %s file to %s...\n", file.c_str(), imageName.c_str());
}

Bytes LoadImageOf(ByteView executable) {
    std::uint16_t paragraphs;
    if (!executable.u16(8, paragraphs)) return {};
    std::uint64_t start = static_cast<std::uint64_t>(paragraphs) * 16;
    if (start >= executable.size()) return {};
    return executable.copy(start, executable.size() - start);
}

bool CopyLoadImage(const std::string& executable, const std::string& destination) {
    Bytes exe;
    if (!ReadWholeFile(executable, exe)) return false;
    return WriteWholeFile(destination, ByteView(LoadImageOf(ByteView(exe))));
}

bool PrefixJpegImage(const std::string& source, const std::string& destination) {
    Bytes picture;
    if (!ReadWholeFile(source, picture)) return false;
    Bytes prefixed(16, 0);
    prefixed.insert(prefixed.end(), picture.begin(), picture.end());
    return WriteWholeFile(destination, ByteView(prefixed));
}

bool MakeFromExecutable(const std::string& executable, const std::string& product, bool keepProductOfNonExecutable) {
    Bytes head;
    if (!ReadFilePrefix(executable, kAcpiPieceLimit, head)) {
        Out("%s file open error !!!\n", executable.c_str());
        return false;
    }
    if (head.empty()) return false;
    if (IsDosExecutable(ByteView(head))) return CopyLoadImage(executable, product);
    if (keepProductOfNonExecutable) return true;
    return WriteWholeFile(product, ByteView());
}

void AppendDsdt(const std::string& table, const std::string& dsdt) {
    Bytes combined;
    if (!ReadWholeFile(table, combined) || combined.empty()) return;
    Bytes tail;
    if (!ReadWholeFile(dsdt, tail)) tail.clear();
    // Each piece keeps at most its first 32 KB. A cut table is a broken
    // table, so the user is told.
    for (auto [bytes, name] : {std::pair{&combined, &table}, std::pair{&tail, &dsdt}}) {
        if (bytes->size() <= kAcpiPieceLimit) continue;
        bytes->resize(kAcpiPieceLimit);
        Con("CAUTION: %s is longer than %zu bytes, the ACPI table was cut to its first %zu bytes", name->c_str(),
            kAcpiPieceLimit, kAcpiPieceLimit);
        ConText("\n");
    }
    combined.insert(combined.end(), tail.begin(), tail.end());
    WriteWholeFile(table, ByteView(combined));
}

std::string HostPathOf(const std::string& dosPath) {
#ifdef _WIN32
    return dosPath;
#else
    if (dosPath.size() < 2 || dosPath[1] != ':' || !std::isalpha(static_cast<unsigned char>(dosPath[0]))) {
        return dosPath;
    }
    std::string rest = dosPath.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
    return std::string("/mnt/") + static_cast<char>(std::tolower(static_cast<unsigned char>(dosPath[0]))) + rest;
#endif
}

namespace {

constexpr const char* kNcpuCodeFile = "NCPUCODE.BIN";
constexpr const char* kBitmapFile = "TavikBmp.bmp";
constexpr const char* kMibFile = "TavikMIB.doc";
constexpr const char* kJpegFile = "TVK-JPEG.BIN";
constexpr const char* kLoadImageFile = "FILE_TEM.STV";
constexpr const char* kSetAsideFile = "FILE_BUF.STV";
constexpr int kOptionBootVga = 37;

Payload Stopped() {
    Payload payload;
    payload.Outcome = PayloadOutcome::kStop;
    return payload;
}

bool HasFlag(int optionIndex, unsigned flag) {
    const ComponentKind* kind = FindKind(optionIndex);
    return kind && (kind->Flags & flag);
}

// The EPA keywords and /logo2 to /logo6 take their bitmaps as EPA pictures,
// not as full-screen logos.
bool IsEpaPicture(int optionIndex) {
    return optionIndex == 9 || optionIndex == 26 || (optionIndex >= 38 && optionIndex <= 48);
}

bool IsBootVgaPass(const PassInput& in) { return in.State.OptionIndex == kOptionBootVga; }
bool IsNoCompressPass(const PassInput& in) { return in.State.OptionIndex == kOptionNoCompress; }
bool IsNcCpuCodePass(const PassInput& in) { return in.State.OptionIndex == kOptionNcCpuCode; }
bool HoldsArchive(const PassInput& in) { return IsArchiveFile(ByteView(in.Head)); }
bool AnyFile(const PassInput&) { return true; }

// /btvga: the RomFile itself is the payload, placed into the boot block.
Payload TakeBootVga(PassInput& in) {
    return {PayloadOutcome::kReady, in.State.RomFileName, false, PayloadTarget::kBootBlock};
}

// /NoCompress: the file is stored as it is, whatever it holds.
Payload PrepareStored(PassInput& in) { return ArchivePayload(in, in.State.RomFileName, kPackStore); }

// /NC_CPUCODE: the raw microcode goes into "NCPUCODE.BIN", not into an archive.
Payload PrepareNcpuCode(PassInput& in) {
    Bytes file;
    if (!ReadWholeFile(in.State.RomFileName, file)) file.clear();
    RemoveFile(kNcpuCodeFile);
    if (file.empty()) return {};
    Bytes block;
    if (IsDosExecutable(ByteView(file))) block = LoadImageOf(ByteView(file));
    if (!WriteWholeFile(kNcpuCodeFile, ByteView(block))) return {};
    PrintCombine(kNcpuCodeFile, in.State.ImageName);
    return {PayloadOutcome::kReady, kNcpuCodeFile, false};
}

// A file that already is an archive is spliced as it is.
Payload PrepareReadyArchive(PassInput& in) {
    PrintCombine(in.State.RomFileName, in.State.ImageName);
    return {PayloadOutcome::kReady, in.State.RomFileName, true};
}

Payload PrepareCompressed(PassInput& in) { return ArchivePayload(in, in.State.RomFileName, kPackCompress); }

bool IsMibPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kMibDocument); }
bool IsTakenAsIsPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kTakenAsIs); }
bool IsJpegPass(const PassInput& in) { return HasFlag(in.State.OptionIndex, kJpeg); }
bool HoldsBitmap(const PassInput& in) { return IsBitmapFile(ByteView(in.Head)); }
bool HoldsExecutable(const PassInput& in) { return IsDosExecutable(ByteView(in.Head)); }

// Archives the scratch file `scratch` under `memberName` and deletes it.
Payload ArchiveScratch(PassInput& in, const char* scratch, const std::string& memberName) {
    Payload payload = ArchivePayload(in, scratch, kPackCompress, memberName);
    RemoveFile(scratch);
    return payload;
}

// /mib: the text is packed into the paged document form first.
Payload PrepareMibDocument(PassInput& in) {
    PackMibDocument(in.State.RomFileName, kMibFile);
    return ArchiveScratch(in, kMibFile, in.State.RomFileName);
}

// A bitmap becomes a LogoBitmap, in the form the kind shows it in. A refused
// bitmap stops the command line; the converter printed why.
Payload PrepareBitmap(PassInput& in) {
    const std::string& rom = in.State.RomFileName;
    const int option = in.State.OptionIndex;
    int converted;
    if (HasFlag(option, kOsbBitmap)) {
        converted = ConvertToOsbBitmap(rom, kBitmapFile, in.State.OsbNumbers);
    } else if (IsEpaPicture(option)) {
        const auto options = static_cast<std::uint8_t>(in.Image.LogoOptionByte & ~0x01);
        converted = ConvertToLogoBitmap(rom, kBitmapFile, false, options, in.State.NoReserve);
    } else {
        converted = ConvertToLogoBitmap(rom, kBitmapFile, true, in.Image.LogoOptionByte, in.State.NoReserve);
    }
    if (!converted) {
        RemoveFile(kBitmapFile);
        return Stopped();
    }
    return ArchiveScratch(in, kBitmapFile, rom);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// While the load image of an executable stands under the RomFile's name, the
// RomFile itself waits as "FILE_BUF.STV". However the pass ends, normally or
// through a codec error, the scratch copy goes and the RomFile comes back.
class SetAsideRomFile {
public:
    explicit SetAsideRomFile(const std::string& rom) : rom_(rom) {}
    SetAsideRomFile(const SetAsideRomFile&) = delete;
    SetAsideRomFile& operator=(const SetAsideRomFile&) = delete;
    ~SetAsideRomFile() {
        RemoveFile(rom_);
        RenameFile(kSetAsideFile, rom_);
    }

private:
    std::string rom_;
};

// A DOS executable: its load image is stored as it is, under the RomFile's name.
Payload PrepareExecutable(PassInput& in) {
    const std::string& rom = in.State.RomFileName;
    if (SameFile(rom, kLoadImageFile) || SameFile(rom, kSetAsideFile)) {
        Con("CAUTION: %s has the name of a scratch file of this program, nothing added", rom.c_str());
        ConText("\n");
        return {};
    }
    if (!CopyLoadImage(rom, kLoadImageFile)) {
        RemoveFile(kLoadImageFile);
        return {};
    }
    if (RenameFile(rom, kSetAsideFile)) {
        SetAsideRomFile restore(rom);
        if (RenameFile(kLoadImageFile, rom)) return ArchivePayload(in, rom, kPackStoreLoadImage);
    }
    // The RomFile could not step aside: it is never overwritten; the load
    // image goes into the archive from its scratch file, under the same name.
    Payload payload = ArchivePayload(in, kLoadImageFile, kPackStoreLoadImage, rom);
    RemoveFile(kLoadImageFile);
    return payload;
}

// /JPEG..3: the picture gets 16 zero bytes in front and the member the name "TVK-JPEG.BIN".
Payload PrepareJpeg(PassInput& in) {
    if (!PrefixJpegImage(in.State.RomFileName, kJpegFile)) {
        RemoveFile(kJpegFile);
        return {};
    }
    return ArchiveScratch(in, kJpegFile, {});
}

// The rules for a pass with a RomFile, in the order they are tried.
const PayloadRule kRomFileRules[] = {
    {"boot-block VGA ROM", IsBootVgaPass, TakeBootVga},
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
    if (!Opens(path)) return {};
    PrintCombine(dosPath, in.State.ImageName);
    return {PayloadOutcome::kReady, path, true};
}

// A default payload compressed from a file of the current directory.
Payload DefaultCompressed(PassInput& in, const char* file) {
    Payload payload = ArchivePayload(in, file, kPackCompress);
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
    Bytes head;
    if (!ReadFilePrefix(kProduct, 32, head)) head.clear();
    Payload payload;
    if (IsBitmapFile(ByteView(head))) {
        if (!ConvertToLogoBitmap(kProduct, kBitmapFile, false, 0, in.State.NoReserve)) {
            RemoveFile(kBitmapFile);
            return Stopped();
        }
        payload = ArchiveScratch(in, kBitmapFile, {});
    } else {
        payload = ArchivePayload(in, kProduct, kPackCompress);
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
        if (const char* name = NotFoundName(in.State.OptionIndex)) Con("Not found %s file !!!", name);
    }
    ConText("\n");
    in.State.RecordFailure(in.State.OptionIndex);
}

}  // namespace

void RunAddPass(BiosImage& image, DriverState& state, bool hasRomFile) {
    PassInput in{image, state, hasRomFile, {}};
    Payload payload;
    if (hasRomFile) {
        if (!ReadFilePrefix(state.RomFileName, kRomFileHeadSize, in.Head)) {
            Con("Can't open %s file\n", state.RomFileName.c_str());
            ConText("\n");
            state.RecordFailure(state.OptionIndex);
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
        AddBootVga(image, state, payload.Path);
        return;
    }
    AddInput add;
    add.OptionIndex = state.OptionIndex;
    add.NewType = static_cast<std::uint16_t>(state.TypeWord);
    add.Segment = state.Segment;
    add.PayloadPath = payload.Path;
    add.ReadyArchive = payload.ReadyArchive;
    add.RomFileName = state.RomFileName;
    AddComponent(image, state, add);
}

}  // namespace modfuse
