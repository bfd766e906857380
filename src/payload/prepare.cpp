#include "payload/prepare.h"

#include <array>
#include <span>

#include "image/add.h"
#include "image/boot_vga.h"
#include "lzh/archive.h"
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

namespace {

constexpr const char* kNcpuCodeFile = "NCPUCODE.BIN";
constexpr int kOptionBootVga = 37;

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

// The rules for a pass with a RomFile, in the order they are tried. The
// document packer, /tvkflash, bitmaps, DOS executables and JPEG pictures come
// between the ready archive and the last rule, in that order.
const PayloadRule kRomFileRules[] = {
    {"boot-block VGA ROM", IsBootVgaPass, TakeBootVga},
    {"stored file", IsNoCompressPass, PrepareStored},
    {"non-compressed CPU code", IsNcCpuCodePass, PrepareNcpuCode},
    {"ready archive", HoldsArchive, PrepareReadyArchive},
    {"compressed file", AnyFile, PrepareCompressed},
};

// Default payloads of the kinds that may stand without a RomFile. A kind
// that is not listed has none.
const std::array<DefaultPayloadRule, 0> kDefaultPayloads{};

// The files that "Not found %s file !!!" names when a default payload is missing.
struct NotFoundText {
    int OptionIndex;
    const char* Name;
};
const NotFoundText kNotFoundTexts[] = {
    {5, "i:\\eprom\\D4LOGO.BMP"},
    {10, "ACPITBL.BIN"},
    {12, "i:\\eprom\\vsa66.bin"},
    {14, "SMI.BIN"},
};

const char* NotFoundName(int optionIndex) {
    for (const DefaultPayloadRule& rule : kDefaultPayloads) {
        if (rule.OptionIndex == optionIndex) return rule.NotFoundName;
    }
    for (const NotFoundText& text : kNotFoundTexts) {
        if (text.OptionIndex == optionIndex) return text.Name;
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
