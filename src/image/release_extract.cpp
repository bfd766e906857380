#include "image/release_extract.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/catalogue.h"
#include "lzh/archive.h"
#include "platform/messages.h"
#include "platform/files.h"
#include "core/names.h"

namespace modfuse {
namespace {



// The slot that a typed character names, or -1 when the character is not a
// choice at all (which ends the command line). A character that has the form
// of a choice but names no slot of the family (ISA "5" or "E") gives an index
// outside the family, so that it is reported missing and never reaches a
// member of another kind.
int SlotOfChoice(const SlotFamily& f, char c) {
    int index = -1;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c >= '1' && c <= '6' && f.DigitsFrom < f.Slots()) index = c - '1' + f.DigitsFrom;
    else if (letter && f.DigitsFrom > 0) index = std::toupper(static_cast<unsigned char>(c)) - 'A';
    if (index < 0) return -1;
    if (index >= f.Slots() || f.Label(index) != std::toupper(static_cast<unsigned char>(c))) return f.Slots();
    return index;
}


struct Found {
    bool Ok = false;
    std::uint32_t Position = 0;
    std::uint64_t Extent = 0;
};

// Walks the chain from ChainStart; calls visit(p, entry) for each member until
// it returns true. Positions only grow, and a member whose extent leaves the
// image ends the walk, so a hostile chain cannot loop.
template <typename Visit>
void WalkChain(const BiosImage& image, Visit visit) {
    std::uint64_t p = image.ChainStart;
    while (p < image.Data.size()) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End) return;
        std::uint64_t extent = std::uint64_t{e.Header.HeaderSize} + e.Header.PackedSize + 3;
        if (visit(static_cast<std::uint32_t>(p), e, extent)) return;
        p += extent;
    }
}

Found FindMember(const BiosImage& image, std::uint32_t target) {
    Found found;
    WalkChain(image, [&](std::uint32_t p, const ChainEntry& e, std::uint64_t extent) {
        if (e.Header.TypeWord != target) return false;
        found = {true, p, extent};
        return true;
    });
    return found;
}

void ReportMissing(RunState& state, const SlotFamily* family) {
    state.RecordFailure(state.OptionIndex);
    if (family) Report("Can't found [%s] ROM...\n", family->Name);
    else if (KindHas(state.OptionIndex, kGroup)) Report("Can't found [%s%d] ROM...\n", "GROUP", state.GroupNumber);
    else Report("Can't found [%s] ROM...\n", KindName(state.OptionIndex));
}

// The file name that an extract offers by default: the member's name up to
// its first zero byte, and of that only the last path component ("/" and "\"
// both separate), so that a name from the image cannot lead outside the
// current directory. Empty when nothing usable is left.
std::string DefaultExtractName(const std::string& memberName) {
    std::string name = memberName.substr(0, memberName.find('\0'));
    std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    if (name == "." || name == "..") name.clear();
    return name;
}

// Asks for the name of the extracted file. False (with a message) when no
// usable name results; the pass then writes nothing.
bool AskExtractName(RunState& state, const std::string& memberName, std::string& extractName) {
    std::string offered = DefaultExtractName(memberName);
    std::optional<std::string> line =
        state.Ask ? state.Ask->ExtractName(PrintableName(offered.empty() ? memberName : offered)) : std::nullopt;
    if (!line) {
        state.RecordFailure(state.OptionIndex);
        return false;
    }
    if (!line->empty()) {
        extractName = *line;
        return true;
    }
    if (offered.empty()) {
        ReportLine("The name \"%s\" in the image is no file name here;\n"
               "type a name to extract the component.\n",
               PrintableName(memberName).c_str());
        state.RecordFailure(state.OptionIndex);
        return false;
    }
    extractName = offered;
    return true;
}

// Writes the extracted file. A file of that name is replaced only with
// consent: --force, or the front end's yes.
bool WriteExtracted(RunState& state, const std::string& name, const Bytes& data) {
    if (state.ExtractTo) {
        *state.ExtractTo = data;
        return true;
    }
    if (state.DryRun) {
        Warn("Dry run: %s was not written\n", PrintableName(name).c_str());
        return true;
    }
    bool exists = false;
    std::string error;
    if (CreateFileAtomically(name, ByteView(data), exists, error)) return true;
    if (exists) {
        if (!state.Force && !(state.Ask && state.Ask->MayReplace(PrintableName(name)))) {
            Warn("%s exists; nothing was extracted (give --force to overwrite it, or --name for another name)\n",
                 PrintableName(name).c_str());
            state.RecordFailure(state.OptionIndex);
            return false;
        }
        if (ReplaceFileAtomically(name, ByteView(data), error)) return true;
    }
    Warn("%s; nothing was extracted\n", error.c_str());
    state.RecordFailure(state.OptionIndex);
    return false;
}

// A member stored by /NoCompress has its header padded so that its data
// starts on a 16-byte boundary: the padding went into the name field, and the
// 0 that ends the name took the place of the low byte of the data's CRC; the
// high byte survives right after that 0. The copy handed to the codec gets
// the CRC of its data back when that byte agrees, so that a sound member
// expands without a false CRC error and a damaged one is still reported.
void RestoreAlignedCrc(Bytes& copy, const MemberHeader& header) {
    if (!header.IsStored()) return;
    const std::string& name = header.MemberName;
    const std::size_t end = name.find('\0');
    if (end == std::string::npos || end + 1 >= name.size()) return;
    ByteView view(copy);
    ByteView data = view.sub(header.TotalSize(), header.OriginalSize);
    const std::uint64_t crcAt = 22ull + name.size();
    if (data.size() != header.OriginalSize || !view.has(crcAt, 2)) return;
    const std::uint16_t crc = Crc16(data);
    if ((crc >> 8) != static_cast<std::uint8_t>(name[end + 1])) return;
    PutU16(copy.data() + crcAt, crc);
    copy[1] = HeaderSum(copy.data() + 2, copy[0]);
}

void Extract(BiosImage& image, RunState& state, const SlotFamily* family, int slotIndex, const Found& found,
             const MemberHeader& header) {
    std::string extractName;
    if (!AskExtractName(state, header.MemberName, extractName)) return;

    // The member as a one-member archive. An ISA ROM's segment lives in the
    // TypeSuffix bytes; clearing them makes the copy's HeaderSum hold.
    Bytes copy = image.View().copy(found.Position, found.Extent);
    if ((family && family->Isa) && copy.size() > 16) copy[15] = copy[16] = 0;
    RestoreAlignedCrc(copy, header);
    Bytes data;
    ExpandArchive(ByteView(copy), data);

    // Pictures come back as the files they were made from (the payload
    // layer knows their forms).
    if (state.ExtractedForm) state.ExtractedForm(state.OptionIndex, extractName, data);
    if (!WriteExtracted(state, extractName, data)) return;

    if (family)
        Report("[%s-%c] ROM is extracted to %s\n", family->Name, family->Label(slotIndex),
            PrintableName(extractName).c_str());
    else
        Report("[%s] ROM is extracted to %s", KindName(state.OptionIndex), PrintableName(extractName).c_str());
}

// The upper end of the region that a release may rewrite: the start of the
// non-compressed CPU code block as the "*BS1" record gives it, else AreaEnd.
// The block is also protected when its record is missing or stale: the tail
// found at opening and a block added earlier in this run lower the bound too.
std::uint32_t ReleaseBound(const BiosImage& image, const RunState& state) {
    std::uint64_t bound = image.AreaEnd;
    if (std::optional<std::uint32_t> v = FindFreeAddress(image, false)) {
        std::uint32_t offset = *v + image.S;
        bound = std::min<std::uint64_t>(bound, offset);
    }
    if (image.NcpuSize) bound = std::min<std::uint64_t>(bound, image.SpaceLimit());
    if (state.PendingFreeAddress) bound = std::min<std::uint64_t>(bound, *state.PendingFreeAddress);
    bound = std::min<std::uint64_t>(bound, image.Data.size());
    return static_cast<std::uint32_t>(bound);
}

void Release(BiosImage& image, RunState& state, const SlotFamily* family, int slotIndex, const Found& found) {
    std::uint32_t bound = ReleaseBound(image, state);
    // Every member from the one released to the end of the chain must lie
    // below the bound; otherwise the compaction would leave a broken chain or
    // rewrite bytes that do not belong to it.
    std::uint64_t chainEnd = found.Position + found.Extent;
    if (chainEnd <= bound) {
        std::uint64_t p = chainEnd;
        while (p < bound) {
            ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
            if (e.End) break;
            p += std::uint64_t{e.Header.HeaderSize} + e.Header.PackedSize + 3;
        }
        chainEnd = p;
    }
    if (chainEnd > bound) {
        ReportLine("The components run past offset %X, where their space ends;\nnothing was released.\n", bound);
        state.RecordFailure(state.OptionIndex);
        return;
    }

    CompactChain(image, found.Position, static_cast<std::uint32_t>(found.Extent), bound);
    image.Changed = true;

    if (family) Report("[%s-%c] ROM is release\n", family->Name, family->Label(slotIndex));
    else Report("[%s] ROM is release\n", KindName(state.OptionIndex));
}

}  // namespace

void ReleaseOrExtract(BiosImage& image, RunState& state, bool extract) {
    const SlotFamily* family = FamilyOfKind(state.OptionIndex);
    std::uint32_t target = state.TypeWord;
    int slotIndex = 0;

    if (family) {
        int listed = 0;
        WalkChain(image, [&](std::uint32_t, const ChainEntry& e, std::uint64_t) {
            int t = e.Header.TypeWord;
            if (!family->Holds(static_cast<std::uint32_t>(t))) return false;
            slotIndex = t - family->FirstType;
            ++listed;
            Report("%s ROM - - - [%c] : %s\n", family->Name, family->Label(slotIndex),
                PrintableName(e.Header.MemberName).c_str());
            return false;
        });
        if (listed == 0) {
            ReportMissing(state, family);
            return;
        }
        if (listed >= 2) {
            std::optional<std::string> answer = state.Ask ? state.Ask->ChooseSlot() : std::nullopt;
            if (!answer) {
                state.RecordFailure(state.OptionIndex);
                state.AbortFlag = true;
                return;
            }
            const std::string& line = *answer;
            int chosen = line.empty() ? -1 : SlotOfChoice(*family, line[0]);
            if (chosen < 0) {
                // Not a choice at all: the command line ends here, as it always did.
                state.RecordFailure(state.OptionIndex);
                state.AbortFlag = true;
                return;
            }
            if (chosen >= family->Slots()) {
                ReportMissing(state, family);
                return;
            }
            slotIndex = chosen;
        }
        target = state.TypeWord + static_cast<std::uint32_t>(slotIndex);
    }

    Found found = FindMember(image, target);
    if (!found.Ok) {
        ReportMissing(state, family);
        return;
    }
    if (found.Position + found.Extent > image.Data.size()) {
        ReportLine("The component at %X runs past the end of the image; nothing was %s.\n", found.Position,
            extract ? "extracted" : "released");
        state.RecordFailure(state.OptionIndex);
        return;
    }

    if (extract) {
        ChainEntry e = ReadMemberAt(image, found.Position);
        Extract(image, state, family, slotIndex, found, e.Header);
    } else {
        Release(image, state, family, slotIndex, found);
    }
}

}  // namespace modfuse
