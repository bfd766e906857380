// What a run that writes nothing would have changed: the members added,
// replaced and released, and the free space before and after. The command
// line's --dry-run prints it; the page shows it before an edit is confirmed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/summary.h"

namespace modfuse {

struct DryRunChange {
    enum What { kAdd, kReplace, kRelease } Action = kAdd;
    MemberSummary Member;   // the member as it would be (for a release: as it is)
    std::string Described;  // "label name (nn.nnK)", as the account names it
};

struct DryRunAccount {
    bool Changed = false;  // whether any byte of the image would change
    std::vector<DryRunChange> Changes;
    std::uint64_t FreeBefore = 0, FreeAfter = 0;
};

// A member as the account names it: its listing label, file name and size.
std::string DescribeForDryRun(const MemberSummary& member);

// The difference between the summaries before and after the passes; members
// that stay byte for byte the same are not named.
DryRunAccount CompareForDryRun(const ImageSummary& before, const ImageSummary& after, bool changed);

// The words of a change: "would add", "would replace with", "would release".
const char* DryRunVerb(DryRunChange::What action);

}  // namespace modfuse
