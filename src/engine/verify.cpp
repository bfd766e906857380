#include "engine/verify.h"

#include <cstdio>
#include <nlohmann/json.hpp>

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
    CheckChecksumBlock(image, f);
    CheckFreeSpace(image, s, f);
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
