/*
 * Turns an image summary into text lines for people. ListLines first measures the widest value of
 * each column over the members, then builds the heading and the rows as Line objects, whose parts
 * are marked as fixed text or as names. Only at the end is each Line shortened by Fit, if a width
 * was given, and joined into a string. PrintList supplies the terminal width and writes the
 * result.
 */
#include "cli/list_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/names.h"
#include "engine/summary_json.h"
#include "platform/console.h"
#include "platform/messages.h"
#include "platform/terminal.h"

namespace modfuse {
namespace {

constexpr std::size_t kShortestName = 12;  // a name is never shortened below this
// Must stay shorter than kShortestName, since Fit subtracts its length from at least that many
// characters: 12 - 3 leaves 9 to keep.
constexpr const char* kEllipsis = "...";
constexpr std::uint16_t kCpuCodeType = 0x4001;

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A line made of fixed text and names that may be shortened.
struct Line {
    // Parts and Name run in parallel: Add extends both, and code that removes a part must remove
    // its flag as well.
    std::vector<std::string> Parts;
    std::vector<bool> Name;  // the part is a name that may be shortened
    void Add(std::string text, bool name = false) {
        Parts.push_back(std::move(text));
        Name.push_back(name);
    }
    std::size_t Length() const {
        std::size_t n = 0;
        for (const std::string& p : Parts) n += p.size();
        return n;
    }
    std::string Text() const {
        std::string t;
        for (const std::string& p : Parts) t += p;
        return t;
    }
};

// Cuts the middle out of the longest names until the line fits `width` or
// no name can give more.
void Fit(Line& line, std::size_t width) {
    const std::size_t dots = std::string(kEllipsis).size();
    while (line.Length() > width) {
        // The part count means "none found yet". Among names of equal length the first is taken.
        std::size_t longest = line.Parts.size();
        for (std::size_t i = 0; i < line.Parts.size(); ++i) {
            if (!line.Name[i] || line.Parts[i].size() <= kShortestName) continue;
            if (longest == line.Parts.size() || line.Parts[i].size() > line.Parts[longest].size()) longest = i;
        }
        // Only fixed text and names at the minimum are left, so the line stays longer than
        // `width`.
        if (longest == line.Parts.size()) return;
        std::string& s = line.Parts[longest];
        // The name gives up just the excess, but not below the minimum. A line of 90 for a width
        // of 80 with a name of 30 aims at 20: 17 characters are kept, 9 in front and 8 behind the
        // dots. The inner min stops the unsigned subtraction from wrapping when the excess is
        // larger than the name. A chosen name gets shorter in each round, so the loop ends.
        const std::size_t keep = std::max(kShortestName, s.size() - std::min(s.size(), line.Length() - width)) - dots;
        const std::size_t head = (keep + 1) / 2, tail = keep - head;
        s = s.substr(0, head) + kEllipsis + s.substr(s.size() - tail);
    }
}

// CrcOk is consulted only for a member that was expanded; otherwise a dash shows that there is no
// result.
std::string CrcState(const MemberSummary& m) {
    if (!m.Expanded) return "-";
    return m.CrcOk ? "ok" : "BAD";
}

// What an option ROM is: its PCI IDs with their names, the PnP product, and
// whether its length and checksum hold.
void RomDetails(Line& line, const MemberSummary& m) {
    // Remembering the part count on entry lets `lead` tell whether any detail has been added yet,
    // whichever of them are present.
    const std::size_t before = line.Parts.size();
    // The first detail stands apart from the name, the others after a comma.
    auto lead = [&](const char* rest) { return std::string(line.Parts.size() == before ? "  " : ", ") + rest; };
    if (m.Pci) {
        line.Add(FormatString("  %04x:%04x", m.Pci->Vendor, m.Pci->Device));
        const PciNameSet names = NamesOf(*m.Pci);
        // If just one of the two names is known, "?" stands for the other; if neither is, the
        // numbers stand alone.
        if (names.Vendor || names.Device) {
            line.Add(" ");
            line.Add(names.Vendor.value_or("?"), true);
            line.Add(" / ");
            line.Add(names.Device.value_or("?"), true);
        }
    }
    // PCI data can be present without ROM data, so the function may end here with the IDs alone.
    if (!m.Rom) return;
    const OptionRomInfo& r = *m.Rom;
    if (r.Pnp && r.Pnp->Product) {
        line.Add(lead("PnP \""));
        line.Add(*r.Pnp->Product, true);
        line.Add("\"");
    }
    // An incomplete ROM gets its held and declared lengths instead of a checksum verdict. A
    // complete one with a declared length of 0 gets neither.
    if (!r.Complete) {
        line.Add(lead("") + FormatString("holds %llu of its %u bytes", static_cast<unsigned long long>(r.Held), r.DeclaredLength));
    } else if (r.DeclaredLength > 0) {
        line.Add(lead("") + (r.ChecksumOk ? FormatString("%u bytes, checksum ok", r.DeclaredLength)
                                          : FormatString("%u bytes, checksum FAILS (sum %02Xh)", r.DeclaredLength, r.Sum)));
    }
}

void LogoDetails(Line& line, const LogoInfo& logo) {
    // Cells are 8 pixels wide and 14 high: 136 x 84 pixels print as 17 x 6 cells.
    if (logo.Cells)
        line.Add(FormatString("  character cells %u x %u (%u x %u pixels), %u colours", logo.Width / 8, logo.Height / 14,
                        logo.Width, logo.Height, logo.Colours));
    else
        line.Add(FormatString("  bitmap %u x %u, %u colours", logo.Width, logo.Height, logo.Colours));
}

// Counts a record once even if it passes both layout tests. The figure covers the whole image, not
// one member, which is why only the last CPU code line carries it.
std::size_t UpdatesOfComponent(const ImageSummary& s) {
    std::size_t n = 0;
    for (const MicrocodeRecord& r : s.Microcode)
        if (r.From == MicrocodeRecord::kComponent && (r.ProcessorOk || r.BridgeOk)) ++n;
    return n;
}

struct Widths {
    std::size_t Label = 0, Name = 0, Packed = 0, Original = 0;
};

Line MemberLine(const MemberSummary& m, const Widths& w, bool lastCpuCode, const ImageSummary& s) {
    const MemberHeader& h = m.Header;
    // Summed in 64 bits so that it cannot wrap. The end is exclusive: offset 20000h with extent
    // 1A029h prints as 20000-3A029.
    const std::uint64_t end = std::uint64_t{m.Offset} + m.ListedExtent;
    Line line;
    line.Add(FormatString("%3d  %05X-%05llX  %04X:%X  %.5s  %*u  %*u  %-3s  ", m.Index, m.Offset,
                    static_cast<unsigned long long>(end), h.TypeWord, h.TypeSuffix, h.MethodId,
                    static_cast<int>(w.Packed), h.PackedSize, static_cast<int>(w.Original), h.OriginalSize,
                    CrcState(m).c_str()));
    std::string label = Trimmed(m.Label);
    // The max keeps resize from ever cutting a label; it can only add blanks.
    label.resize(std::max(label.size(), w.Label), ' ');
    line.Add(label + "  ");
    const std::string name = PrintableName(h.MemberName);
    line.Add(name, true);
    // The padding is a part of its own, so that Fit measures and cuts the name without it.
    if (name.size() < w.Name) line.Add(std::string(w.Name - name.size(), ' '));
    if (!m.HeaderSumOk) line.Add("  header sum BAD");
    if (m.Rom || m.Pci) RomDetails(line, m);
    if (m.Logo) LogoDetails(line, *m.Logo);
    if (lastCpuCode) {
        const std::size_t n = UpdatesOfComponent(s);
        line.Add(FormatString("  %zu update%s", n, n == 1 ? "" : "s"));
    }
    // Blanks that only pad the last column are dropped.
    while (!line.Parts.empty() && line.Parts.back().find_first_not_of(' ') == std::string::npos) {
        line.Parts.pop_back();
        line.Name.pop_back();
    }
    // After an empty name the last part is the label with its two blanks, which are removed here.
    // A name in last place is left as it is.
    if (!line.Parts.empty() && !line.Name.back()) {
        std::string& last = line.Parts.back();
        while (!last.empty() && last.back() == ' ') last.pop_back();
    }
    return line;
}

std::size_t Digits(std::uint64_t v) { return std::to_string(v).size(); }

}  // namespace

std::vector<std::string> ListLines(const ImageSummary& s, int width) {
    // Pointers into `s`, with the System BIOS first. It is not an element of s.Members, so later
    // steps recognise it by its address.
    std::vector<const MemberSummary*> members;
    if (s.Head != ChainHead::kForeign) {
        members.push_back(&s.SystemBios);
        for (const MemberSummary& m : s.Members) members.push_back(&m);
    }
    // The widths start at those of the heading words, 4, 4, 6 and 8, in the order of the fields,
    // so short values never make a column narrower than its title.
    Widths w{std::string("Item").size(), std::string("Name").size(), std::string("Packed").size(),
             std::string("Original").size()};
    int lastCpu = -1;
    for (const MemberSummary* m : members) {
        w.Label = std::max(w.Label, Trimmed(m->Label).size());
        w.Name = std::max(w.Name, PrintableName(m->Header.MemberName).size());
        w.Packed = std::max(w.Packed, Digits(m->Header.PackedSize));
        w.Original = std::max(w.Original, Digits(m->Header.OriginalSize));
        // Later members overwrite earlier ones, so the index of the last CPU code member remains.
        if (m != &s.SystemBios && m->Header.TypeWord == kCpuCodeType) lastCpu = m->Index;
    }

    std::vector<Line> lines;
    Line heading;
    heading.Add(FormatString("No.  Offset-End   Type    Method  %*s  %*s  CRC  %-*s  Name", static_cast<int>(w.Packed),
                       "Packed", static_cast<int>(w.Original), "Original", static_cast<int>(w.Label), "Item"));
    lines.push_back(heading);
    for (const MemberSummary* m : members)
        lines.push_back(MemberLine(*m, w, m != &s.SystemBios && m->Index == lastCpu, s));

    if (s.NcpuSize != 0) {
        Line l;
        // Without an NCPU region in the summary the range starts at 0 and takes its length from
        // NcpuSize.
        std::uint64_t at = 0, size = s.NcpuSize;
        for (const Region& r : s.Regions)
            if (r.What == Region::kNcpu) at = r.Offset, size = r.Size;
        l.Add(FormatString("NCPU block  %05llX-%05llX  %u bytes of CPU code, with its 32-byte tail  ",
                     static_cast<unsigned long long>(at), static_cast<unsigned long long>(at + size), s.NcpuSize));
        l.Add(PrintableName(s.NcpuName), true);
        lines.push_back(l);
    }
    if (s.BootVga) {
        const MemberSummary& b = *s.BootVga;
        Line l;
        l.Add(FormatString("Boot-block VGA ROM  %05X-%05llX  %u bytes packed, %u original  ", b.Offset,
                     static_cast<unsigned long long>(std::uint64_t{b.Offset} + b.ListedExtent), b.ListedExtent,
                     b.ListedOriginal));
        l.Add(PrintableName(b.ListedName), true);
        lines.push_back(l);
    }
    {
        Line l;
        // Without a free region the range is empty, starting and ending at SpaceEnd. With several,
        // the last one sets the start, while the byte counts come from the summary and need not
        // equal the range.
        std::uint64_t at = s.SpaceEnd;
        for (const Region& r : s.Regions)
            if (r.What == Region::kFree) at = r.Offset;
        l.Add(FormatString("Free  %05llX-%05llX  %llu bytes, the largest hole %llu bytes", static_cast<unsigned long long>(at),
                     static_cast<unsigned long long>(s.SpaceEnd), static_cast<unsigned long long>(s.FreeBytes),
                     static_cast<unsigned long long>(s.LargestHole)));
        lines.push_back(l);
    }

    std::vector<std::string> out;
    for (Line& l : lines) {
        // The heading passes through here too, but it holds no name part and so comes out
        // unchanged.
        if (width > 0) Fit(l, static_cast<std::size_t>(width));
        out.push_back(l.Text());
    }
    return out;
}

void PrintList(const ImageSummary& summary) {
    std::string text;
    for (const std::string& line : ListLines(summary, terminal::Columns(terminal::kOutput))) text += line + "\n";
    OutRaw(text);
}

}  // namespace modfuse
