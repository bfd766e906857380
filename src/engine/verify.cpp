#include "engine/verify.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/catalogue.h"
#include "core/run_state.h"
#include "image/closing.h"
#include "lzh/codec_error.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

class QuietSink : public MessageSink {
public:
    void Text(Channel, std::string_view) override {}
};

std::string At(std::uint64_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%05llXh", static_cast<unsigned long long>(offset));
    return text;
}

std::string Printable(const std::string& raw) {
    std::string out;
    for (char c : raw.substr(0, raw.find('\0'))) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
}

class Findings {
public:
    explicit Findings(VerifyReport& r) : r_(r) {}
    void Damage(const char* kind, std::uint64_t offset, std::optional<int> member, std::string message) {
        r_.Damage.push_back({kind, offset, member, std::move(message)});
    }
    void Note(const char* kind, std::uint64_t offset, std::optional<int> member, std::string message) {
        r_.Notes.push_back({kind, offset, member, std::move(message)});
    }

private:
    VerifyReport& r_;
};

// Each member expands with its CRC and header sum, lies in the image and in
// its space, and does not run into the NCPU block or the boot block.
void CheckMembers(const BiosImage& image, const ImageSummary& s, Findings& f) {
    std::vector<MemberSummary> all = {s.SystemBios};
    all.insert(all.end(), s.Members.begin(), s.Members.end());
    for (const MemberSummary& m : all) {
        const std::string what = "member " + std::to_string(m.Index) + " (" + Printable(m.Header.MemberName) + ") at " +
                                 At(m.Offset);
        if (!m.InsideImage) {
            f.Damage("past-image", m.Offset, m.Index, what + " runs past the end of the image");
            continue;
        }
        if (!m.HeaderSumOk) f.Damage("header-sum", m.Offset, m.Index, what + ": its header checksum is wrong");
        if (!m.Expanded) f.Damage("no-expand", m.Offset, m.Index, what + ": it does not expand");
        else if (!m.CrcOk) f.Damage("crc", m.Offset, m.Index, what + ": it expands with a wrong CRC");
        if (m.Index == 0) continue;
        const std::uint64_t end = std::uint64_t{m.Offset} + m.ListedExtent;
        if (end <= s.SpaceEnd) continue;
        if (image.AreaEnd < image.S && end > image.AreaEnd)
            f.Damage("into-boot-block", m.Offset, m.Index,
                     what + " runs into the boot block, which starts at " + At(image.AreaEnd));
        else if (image.NcpuSize != 0 && end > image.SpaceLimit())
            f.Damage("into-ncpu", m.Offset, m.Index,
                     what + " runs into the NCPU block, which starts at " + At(image.SpaceLimit()));
        else
            f.Damage("past-space", m.Offset, m.Index,
                     what + " reaches past the compress code space, which ends at " + At(s.SpaceEnd));
    }
    // The compressed VGA ROM of the boot block must lie clear of the chain
    // and of the NCPU block.
    if (s.BootVga) {
        const std::uint64_t from = s.BootVga->Offset, to = from + s.BootVga->ListedExtent;
        const std::uint64_t chainEnd = s.Members.empty() ? s.ChainStart
                                                         : std::uint64_t{s.Members.back().Offset} + s.Members.back().ListedExtent;
        const std::uint64_t spaceTo = image.NcpuSize != 0 ? image.AreaEnd : chainEnd;
        if (from < spaceTo && to > s.ChainStart)
            f.Damage("overlap", from, std::nullopt,
                     "the boot block's VGA ROM at " + At(from) + " overlaps the components or the NCPU block, which end at " +
                         At(spaceTo));
    }
}

// The checksum block that the closing updates write must lie in the image.
void CheckChecksumBlock(const BiosImage& image, Findings& f) {
    if (!image.LayoutFound) return;
    const std::uint64_t cb = image.ChecksumBlock;
    if (cb + 0xFFF < image.Data.size() && image.SystemBiosStart <= cb + 0xFFE) return;
    f.Damage("checksum-block", cb, std::nullopt,
             "the checksum block at " + At(cb) + " lies outside the image: its checksums cannot be kept up to date");
}

// Bytes that earlier builds left behind: after the chain's end, in the free
// space. Boards do not read them, and an add writes over them.
void CheckFreeSpace(const BiosImage& image, const ImageSummary& s, Findings& f) {
    if (s.StrayAt)
        f.Note("stray-bytes", *s.StrayAt, std::nullopt,
               "the chain ends at " + At(*s.StrayAt) +
                   " with bytes that are no component and no end marker; boards stop there, and an add writes over them");
    if (s.FreeBytes <= s.LargestHole) return;
    const std::uint64_t start = s.Members.empty() ? s.ChainStart
                                                  : std::uint64_t{s.Members.back().Offset} + s.Members.back().ListedExtent;
    std::uint64_t dirty = 0, first = 0;
    for (std::uint64_t i = start; i < s.SpaceEnd && i < image.Data.size(); ++i) {
        if (image.Data[i] == 0xFF) continue;
        if (dirty++ == 0) first = i;
    }
    // The byte right after the last member (the archive's end byte) may be 0.
    if (dirty == 0 || (dirty == 1 && first == start)) return;
    f.Note("leftover-bytes", first, std::nullopt,
           std::to_string(dirty) + " bytes of the free space are not erased (0xFF), the first at " + At(first) +
               ": bytes that an earlier build left there; boards do not read them, and an add overwrites them");
}

// Each option ROM that a board runs from its slot holds the length its header
// declares and sums to 0; boards skip or hang on one that does not. A ROM
// under another type word that fails is only noted: what runs it is not known.
void CheckOptionRoms(const ImageSummary& s, Findings& f) {
    for (const MemberSummary& m : s.Members) {
        if (!m.Rom || m.Rom->DeclaredLength == 0) continue;
        const OptionRomInfo& r = *m.Rom;
        const std::string what = "member " + std::to_string(m.Index) + " (" + Printable(m.Header.MemberName) + ") at " +
                                 At(m.Offset);
        if (!r.Complete) {
            f.Note("rom-short", m.Offset, m.Index,
                   what + ": its option ROM holds " + std::to_string(r.Held) + " bytes, but its header declares " +
                       std::to_string(r.DeclaredLength));
            continue;
        }
        if (r.ChecksumOk) continue;
        char sum[8];
        std::snprintf(sum, sizeof sum, "%02Xh", r.Sum);
        const std::string message = what + ": its option ROM fails its own checksum (its bytes add up to " + sum +
                                    ", not 00h)";
        if (FamilyOfType(m.Header.TypeWord))
            f.Damage("rom-checksum", m.Offset, m.Index, message + "; boards skip or hang on such a ROM");
        else
            f.Note("rom-checksum", m.Offset, m.Index, message);
    }
}

// A record of the CPU micro code component that is laid out as an update
// (header version 1, sizes that fill its 2048 bytes, a date) but whose words
// do not sum to 0: the processor's loader refuses it, so the board runs
// without it. Padding, an index and records of another layout are no updates
// and are not judged. Such a record in the boot block or the non-compressed
// block is a note: those places are not edited here.
void CheckMicrocodeRecords(const ImageSummary& s, Findings& f) {
    const MemberSummary* cpuCode = nullptr;
    for (const MemberSummary& m : s.Members)
        if (m.Header.TypeWord == 0x4001) cpuCode = &m;
    for (const MicrocodeRecord& r : s.Microcode) {
        if (!r.LaidOut || r.SumOk) continue;
        char text[160];
        std::snprintf(text, sizeof text, "record at %05llXh%s (signature %08Xh, platforms %02Xh, revision %08Xh)",
                      static_cast<unsigned long long>(r.Offset), r.From == MicrocodeRecord::kComponent ? " of its data" : "",
                      r.Signature, r.Platforms, r.Revision);
        const std::string what = text;
        const std::string fault = " is laid out as a microcode update, but its 32-bit words do not sum to 0: the processor "
                                  "refuses it";
        if (r.From == MicrocodeRecord::kComponent && cpuCode) {
            f.Damage("microcode-sum", cpuCode->Offset, cpuCode->Index,
                     "member " + std::to_string(cpuCode->Index) + " (" + Printable(cpuCode->Header.MemberName) + ") at " +
                         At(cpuCode->Offset) + ", the CPU micro code component: the " + what + fault);
        } else if (r.From != MicrocodeRecord::kComponent) {
            f.Note("microcode-sum", r.Offset, std::nullopt,
                   std::string("the ") + (r.From == MicrocodeRecord::kBootBlock ? "boot block's" : "non-compressed block's") +
                       " microcode " + what + fault);
        }
    }
}

}  // namespace

VerifyReport VerifyImage(const BiosImage& image, const ImageSummary& s) {
    VerifyReport report;
    Findings f(report);

    if (s.Head == ChainHead::kForeign) {
        f.Damage("no-chain", image.ChainStart, std::nullopt,
                 "no component at " + At(image.ChainStart) + ", where the chain of components starts");
        return report;
    }
    CheckMembers(image, s, f);
    CheckOptionRoms(s, f);
    CheckChecksumBlock(image, f);
    CheckFreeSpace(image, s, f);
    CheckMicrocodeRecords(s, f);
    if (ImdAreaHoldsCode(image))
        f.Note("imd-code", image.ImdOffset, std::nullopt,
               "the IMD area at " + At(image.ImdOffset) +
                   " holds boot-block code in this layout; edits keep it, and the image checksum word is not used here");
    if (!image.LayoutFound)
        f.Note("no-layout", 0, std::nullopt,
               "the layout record (*BBSS*) was not found; the space and the checksum places are estimates");

    // What the closing updates would change, on a copy.
    QuietSink quiet;
    ScopedMessageSink keep(&quiet);
    BiosImage copy = image;
    RunState state;
    try {
        ClosingPass(copy, state);
    } catch (const CodecError&) {
    }
    for (std::size_t i = 0; i < copy.Data.size() && i < image.Data.size(); ++i)
        if (copy.Data[i] != image.Data[i]) ++report.ClosingBytes;
    f.Note("closing-bytes", 0, std::nullopt,
           "the closing updates would change " + std::to_string(report.ClosingBytes) + " bytes (information only)");
    return report;
}

std::string VerifyJson(const VerifyReport& report, const std::string& imageName) {
    using Json = nlohmann::ordered_json;
    auto list = [](const std::vector<VerifyFinding>& findings) {
        Json out = Json::array();
        for (const VerifyFinding& x : findings)
            out.push_back({{"kind", x.Kind},
                           {"offset", x.Offset},
                           {"member", x.Member ? Json(*x.Member) : Json(nullptr)},
                           {"message", x.Message}});
        return out;
    };
    Json doc = {{"schema", 1},
                {"image", imageName},
                {"damage", list(report.Damage)},
                {"notes", list(report.Notes)},
                {"closing_bytes", report.ClosingBytes}};
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace modfuse
