/*
 * Prints an image summary as a text map with a table of regions, and a check report as one line
 * per finding. Both functions only read their arguments and write to the console; PrintVerify also
 * turns the report into an exit code.
 */
#include "cli/outputs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "platform/messages.h"
#include "core/names.h"

namespace modfuse {

void PrintMap(const ImageSummary& s, int cells) {
    if (s.Size == 0 || cells <= 0) return;
    // Each cell shows what covers most of its bytes.
    static const char kMarks[] = {'S', '#', '.', 'N', 'B', ' '};
    std::string line(static_cast<std::size_t>(cells), ' ');
    for (int c = 0; c < cells; ++c) {
        // Neighbouring cells share a boundary, so no byte is lost to rounding: 262144 bytes in 72
        // cells give 0-3640, then 3640-7281. The product is taken in 64 bits because Size * cells
        // can pass 32.
        const std::uint64_t from = std::uint64_t{s.Size} * c / cells, to = std::uint64_t{s.Size} * (c + 1) / cells;
        std::uint64_t best = 0;
        char mark = ' ';
        for (const Region& r : s.Regions) {
            const std::uint64_t a = std::max(from, r.Offset), b = std::min(to, r.Offset + r.Size);
            // Strictly greater, so on a tie the region listed first keeps the cell.
            if (b > a && b - a > best) {
                best = b - a;
                mark = kMarks[r.What];
            }
        }
        line[static_cast<std::size_t>(c)] = mark;
    }
    // Whole lines: a long region name stays on its line.
    OutWhole("\n |%s|\n", line.c_str());
    // The empty string padded to cells columns puts the size under the closing bar.
    OutWhole(" 0%*s%X\n", cells, "", s.Size);
    OutRaw(" S System BIOS  # components  . free  N NCPU block  B boot block  blank: outside\n\n");
    for (const Region& r : s.Regions) {
        std::string row = FormatString(" %-11s %05llX-%05llX %8llu bytes  ", RegionKindName(r.What),
                                     static_cast<unsigned long long>(r.Offset),
                                     static_cast<unsigned long long>(r.Offset + r.Size - 1),
                                     static_cast<unsigned long long>(r.Size));
        row += PrintableName(r.Name);
        // The test also keeps the divisor above zero.
        if (r.What == Region::kFree && s.SpaceEnd > s.ChainStart)
            row += FormatString(" (%.1f%% of the space)",
                              100.0 * static_cast<double>(r.Size) / static_cast<double>(s.SpaceEnd - s.ChainStart));
        OutRaw(row + "\n");
    }
}

int PrintVerify(const VerifyReport& report, const std::string& imageName) {
    // Whole lines, however long the path: scripts and logs search them.
    for (const VerifyFinding& f : report.Damage) OutRaw(imageName + ": " + f.Message + "\n");
    if (report.Damage.empty()) OutRaw(imageName + ": no damage found\n");
    for (const VerifyFinding& f : report.Notes) OutRaw(imageName + ": note: " + f.Message + "\n");
    return report.Damaged() ? 1 : 0;
}

}  // namespace modfuse
