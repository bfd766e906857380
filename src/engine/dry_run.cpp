/*
 * Works out what a pass would change by comparing a summary of the image from before it with one
 * from after it. Members are matched by header fields, not by place, and a difference becomes an
 * addition, a replacement or a release, with its description already made. The verb to put before
 * that description comes from a separate lookup.
 */
#include "engine/dry_run.h"

#include <algorithm>
#include <cstdio>

#include "core/names.h"

namespace modfuse {

std::string DescribeForDryRun(const MemberSummary& m) {
    std::string label = m.Label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    char size[32];
    // An extent of 1536 bytes reads (1.50K).
    std::snprintf(size, sizeof size, " (%.2fK)", static_cast<double>(m.ListedExtent) / 1024.0);
    return label + " " + PrintableName(m.Header.MemberName) + size;
}

DryRunAccount CompareForDryRun(const ImageSummary& before, const ImageSummary& after, bool changed) {
    DryRunAccount account;
    account.Changed = changed;
    account.FreeBefore = before.FreeBytes;
    account.FreeAfter = after.FreeBytes;
    // Packed size and CRC stand for the contents, so a member that only moved counts as unchanged.
    auto same = [](const MemberSummary& a, const MemberSummary& b) {
        return a.Header.TypeWord == b.Header.TypeWord && a.Header.MemberName == b.Header.MemberName &&
               a.Header.PackedSize == b.Header.PackedSize && a.Header.DataCrc == b.Header.DataCrc;
    };
    auto holds = [&](const std::vector<MemberSummary>& list, const MemberSummary& m) {
        return std::any_of(list.begin(), list.end(), [&](const MemberSummary& x) { return same(x, m); });
    };
    auto typed = [](const std::vector<MemberSummary>& list, std::uint16_t t) {
        return std::any_of(list.begin(), list.end(), [&](const MemberSummary& x) { return x.Header.TypeWord == t; });
    };
    for (const MemberSummary& m : after.Members) {
        if (holds(before.Members, m)) continue;
        // One new member whose type was there before gives a single kReplace entry, which names
        // the new member.
        const auto action = typed(before.Members, m.Header.TypeWord) ? DryRunChange::kReplace : DryRunChange::kAdd;
        account.Changes.push_back({action, m, DescribeForDryRun(m)});
    }
    for (const MemberSummary& m : before.Members) {
        // The old half of a replacement is passed over, because its type still occurs afterwards.
        if (holds(after.Members, m) || typed(after.Members, m.Header.TypeWord)) continue;
        account.Changes.push_back({DryRunChange::kRelease, m, DescribeForDryRun(m)});
    }
    return account;
}

const char* DryRunVerb(DryRunChange::What action) {
    switch (action) {
        case DryRunChange::kAdd: return "would add";
        case DryRunChange::kReplace: return "would replace with";
        case DryRunChange::kRelease: return "would release";
    }
    return "would add";
}

}  // namespace modfuse
