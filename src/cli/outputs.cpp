#include "cli/outputs.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"
#include "core/names.h"

namespace modfuse {

void PrintMap(const ImageSummary& s, int cells) {
    if (s.Size == 0 || cells <= 0) return;
    // Each cell shows what covers most of its bytes.
    static const char kMarks[] = {'S', '#', '.', 'N', 'B', ' '};
    std::string line(static_cast<std::size_t>(cells), ' ');
    for (int c = 0; c < cells; ++c) {
        const std::uint64_t from = std::uint64_t{s.Size} * c / cells, to = std::uint64_t{s.Size} * (c + 1) / cells;
        std::uint64_t best = 0;
        char mark = ' ';
        for (const Region& r : s.Regions) {
            const std::uint64_t a = std::max(from, r.Offset), b = std::min(to, r.Offset + r.Size);
            if (b > a && b - a > best) {
                best = b - a;
                mark = kMarks[r.What];
            }
        }
        line[static_cast<std::size_t>(c)] = mark;
    }
    Out("\n |%s|\n", line.c_str());
    Out(" 0%*s%X\n", cells, "", s.Size);
    OutText(" S System BIOS  # components  . free  N NCPU block  B boot block  blank: outside\n\n");
    for (const Region& r : s.Regions) {
        Out(" %-11s %05llX-%05llX %8llu bytes  %s", RegionKindName(r.What), static_cast<unsigned long long>(r.Offset),
            static_cast<unsigned long long>(r.Offset + r.Size - 1), static_cast<unsigned long long>(r.Size),
            PrintableName(r.Name).c_str());
        if (r.What == Region::kFree && s.SpaceEnd > s.ChainStart)
            Out(" (%.1f%% of the space)", 100.0 * static_cast<double>(r.Size) / static_cast<double>(s.SpaceEnd - s.ChainStart));
        OutText("\n");
    }
}

int PrintVerify(const VerifyReport& report, const std::string& imageName) {
    for (const std::string& line : report.Findings) Out("%s: %s\n", imageName.c_str(), line.c_str());
    if (report.Findings.empty()) Out("%s: no damage found\n", imageName.c_str());
    Out("%s: the closing updates would change %llu bytes (information only)\n", imageName.c_str(),
        static_cast<unsigned long long>(report.ClosingBytes));
    return report.Findings.empty() ? 0 : 1;
}

}  // namespace modfuse
