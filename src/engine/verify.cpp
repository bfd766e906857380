#include "engine/verify.h"

#include <cstdio>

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

}  // namespace

VerifyReport VerifyImage(const BiosImage& image, const ImageSummary& s) {
    VerifyReport report;
    auto find = [&](std::string line) { report.Findings.push_back(std::move(line)); };

    if (s.Head == ChainHead::kForeign) {
        find("no component at " + At(image.ChainStart) + ", where the chain of components starts");
        return report;
    }
    const std::uint64_t limit = s.SpaceEnd;
    std::vector<MemberSummary> all = {s.SystemBios};
    all.insert(all.end(), s.Members.begin(), s.Members.end());
    for (const MemberSummary& m : all) {
        const std::string what = "member " + std::to_string(m.Index) + " (" + Printable(m.Header.MemberName) + ") at " +
                                 At(m.Offset);
        if (!m.InsideImage) {
            find(what + " runs past the end of the image");
            continue;
        }
        if (!m.HeaderSumOk) find(what + ": its header checksum is wrong");
        if (!m.Expanded) find(what + ": it does not expand");
        else if (!m.CrcOk) find(what + ": it expands with a wrong CRC");
        if (m.Index > 0 && std::uint64_t{m.Offset} + m.ListedExtent > limit)
            find(what + " reaches past the compress code space, which ends at " + At(limit));
    }
    if (s.StrayAt) find("the chain does not end with its end marker: bytes at " + At(*s.StrayAt) + " are no component");
    // The walk stops before AreaEnd - 64 without meeting the end marker when
    // the chain fills the space; otherwise the position after the last member
    // must hold the marker (erased bytes) — covered by the free-space test.
    if (s.FreeBytes > s.LargestHole) {
        const std::uint64_t start = s.Members.empty() ? s.ChainStart
                                                      : std::uint64_t{s.Members.back().Offset} + s.Members.back().ListedExtent;
        std::uint64_t dirty = 0, first = 0;
        for (std::uint64_t i = start; i < limit && i < image.Data.size(); ++i) {
            if (image.Data[i] == 0xFF) continue;
            if (dirty++ == 0) first = i;
        }
        // The byte right after the last member (the archive's end byte) may be 0.
        if (dirty > 0 && !(dirty == 1 && first == start))
            find(std::to_string(dirty) + " bytes of the free space are not erased (0xFF), the first at " + At(first));
    }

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
    return report;
}

}  // namespace modfuse
