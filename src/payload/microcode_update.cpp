/*
 * Adds and removes CPU microcode updates in a BIOS image. Update files, binary or text, are split
 * into single updates and checked first; the records already in the image are then read into two
 * Place lists, one for the compressed component and one for the non-compressed block. Merge and
 * Remove change just these lists, so the operations of one run build on each other in memory. At
 * the end the changed lists are joined to bytes and put back through AddComponent, and the image
 * is restored from a copy if either write fails. The header, date, platform and checksum helpers
 * near the end serve both the file side and the image side.
 */
#include "payload/microcode_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/add.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "payload/payload_rules.h"
#include "platform/files.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

constexpr int kCpuCodeOption = 8;  // the /cpucode kind
constexpr std::uint32_t kNcpuTail = 32;
constexpr const char* kNewMemberName = "CPUCODE.BIN";

// Drops what the codec prints while a member is expanded; ExpandMember hands the failure back as a
// reason text instead.
class QuietSink : public MessageSink {
public:
    void Text(Channel, std::string_view) override {}
};

// Tests the lowest `digits` nibbles, so 0x28 passes and 0x2A does not. It has to pass before
// FromBcd is used, which would turn a nibble above 9 into a wrong number without notice.
bool IsBcd(std::uint32_t value, int digits) {
    for (int i = 0; i < digits; ++i, value >>= 4)
        if ((value & 0xF) > 9) return false;
    return true;
}

// Reads the hex digits as decimal ones, lowest first: 0x2017 with 4 digits gives 7 + 1 * 10 + 0 *
// 100 + 2 * 1000 = 2017.
std::uint32_t FromBcd(std::uint32_t value, int digits) {
    std::uint32_t out = 0, scale = 1;
    for (int i = 0; i < digits; ++i, value >>= 4, scale *= 10) out += (value & 0xF) * scale;
    return out;
}

bool AllBytes(ByteView v, std::uint8_t value) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v.data()[i] != value) return false;
    return true;
}

// Bytes that are uniformly FF or uniformly 00; a mix of the two is data, and an empty view is not
// filler. SplitBinary uses this to stop after the last update, Merge to find a slot it may
// overwrite.
bool IsFiller(ByteView v) { return v.size() > 0 && (AllBytes(v, 0xFF) || AllBytes(v, 0x00)); }

std::string Hex8(std::uint32_t v);

// What is wrong with the sizes of a header, in words; empty when they agree.
std::string SizeFault(const UpdateHeader& h) {
    // The checksum is a sum of 32-bit words, so the data has to be whole words.
    if (h.DataSize % 4 != 0) return "its data size of " + std::to_string(h.DataSize) + " bytes is no whole number of words";
    // The sum is made in 64 bits because a data size near 4 GiB plus the header would wrap in 32
    // bits and look small enough. For example, data of 2000 bytes needs 2048 in total, while 2004
    // bytes need at least 3072, the next multiple of 1024.
    if (h.DataSize != 0 && (h.TotalSize % 1024 != 0 || std::uint64_t{h.DataSize} + kUpdateHeaderSize > h.TotalSize))
        return "its data size (" + std::to_string(h.DataSize) + " bytes) and total size (" + std::to_string(h.TotalSize) +
               " bytes) do not agree";
    // A data size of 0 means the fixed 2048-byte form; the total size may then be 0 as well or say
    // 2048 outright.
    if (h.DataSize == 0 && h.TotalSize != 0 && h.TotalSize != kUpdateRecordSize)
        return "its data size of 0 asks for a total size of 2048 bytes, but it gives " + std::to_string(h.TotalSize);
    return {};
}

std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// How a record is named in the lines of an edit.
std::string Described(const UpdateHeader& h) {
    char text[96];
    std::snprintf(text, sizeof text, "signature %08Xh, platforms %02Xh, revision %08Xh", h.Signature, h.Platforms,
                  h.Revision);
    std::string date = UpdateDate(h.Date);
    return std::string(text) + (date.empty() ? "" : ", " + date);
}

void Line(const std::string& text) { Say(Channel::kNote, text + "\n"); }

// ---- reading files of updates ----

// Strips the comments of the text form and gives its words; false when
// anything else stands there.
bool TextWords(ByteView file, std::vector<std::uint32_t>& words, std::string& reason) {
    const char* s = reinterpret_cast<const char*>(file.data());
    const std::size_t n = file.size();
    std::size_t i = 0;
    int line = 1;
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const char* end = nullptr;
            for (std::size_t j = i + 2; j + 1 < n; ++j) {
                if (s[j] == '\n') ++line;
                if (s[j] == '*' && s[j + 1] == '/') {
                    end = s + j + 2;
                    break;
                }
            }
            if (!end) {
                reason = "a comment that opens on line " + std::to_string(line) + " is never closed";
                return false;
            }
            i = static_cast<std::size_t>(end - s);
        } else if ((c == '/' && i + 1 < n && s[i + 1] == '/') || c == '#' || c == ';') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            // One to eight hex digits are taken, so 0x1 is as good as 0x00000001. A longer run may
            // wrap `value`, but the digit count then refuses it.
            std::size_t j = i + 2;
            std::uint32_t value = 0;
            int digits = 0;
            for (; j < n; ++j) {
                const char d = s[j];
                int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                if (v < 0) break;
                value = value * 16 + static_cast<std::uint32_t>(v);
                ++digits;
            }
            // A word must end at a comma, a space, a tab, a line end or the end of the file. This
            // refuses 0x12G4 as a whole instead of taking 0x12 from it, and it also means that a
            // comment cannot touch the word before it.
            if (digits == 0 || digits > 8 || (j < n && s[j] != ',' && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' &&
                                              s[j] != '\n')) {
                reason = "line " + std::to_string(line) + " holds a word that is no 32-bit hexadecimal number";
                return false;
            }
            words.push_back(value);
            i = j;
        } else {
            reason = "line " + std::to_string(line) + " holds something that is neither a word (0x........) nor a comment";
            return false;
        }
    }
    if (words.empty()) {
        reason = "it holds no words";
        return false;
    }
    return true;
}

// Splits the binary form into its updates; filler bytes after the last one
// (an erased or zeroed rest, as a component's copy carries) are no update.
bool SplitBinary(ByteView file, std::vector<Bytes>& updates, std::string& reason) {
    std::uint64_t at = 0;
    while (at < file.size()) {
        const ByteView rest = file.sub(at, file.size() - at);
        // Filler counts as the end only after at least one update. A file that is nothing but
        // filler therefore falls through to the header checks and is refused, not accepted with no
        // updates.
        if (!updates.empty() && IsFiller(rest)) break;
        UpdateHeader h;
        if (!ReadUpdateHeader(file, at, h)) {
            reason = "the " + std::to_string(rest.size()) + " bytes at offset " + std::to_string(at) +
                     " are too short for the 48-byte header of an update";
            return false;
        }
        if (h.HeaderVersion != 1) {
            reason = "the update at offset " + std::to_string(at) + " has header version " + std::to_string(h.HeaderVersion) +
                     ", not 1";
            return false;
        }
        if (std::string fault = SizeFault(h); !fault.empty()) {
            reason = "the update at offset " + std::to_string(at) + ": " + fault;
            return false;
        }
        const std::uint64_t total = h.Total();
        // `at` plus the total is never formed before this test; comparing with the bytes left
        // keeps the copy inside the file.
        if (total > rest.size()) {
            reason = "the update at offset " + std::to_string(at) + " gives a total size of " + std::to_string(total) +
                     " bytes, but " + std::to_string(rest.size()) + " bytes are left in the file";
            return false;
        }
        updates.push_back(file.copy(at, total));
        at += total;
    }
    return true;
}

// ---- the records of the image ----

// The last CPU micro code member of the chain (the one the BIOS and the table read).
struct CpuCodeMember {
    bool Found = false;
    std::uint32_t Offset = 0;
    MemberHeader Header;
    std::uint32_t Extent = 0;
};

// Walks the chain to its end without stopping at a match, so a later member overwrites an earlier
// one in `found`. A member that does not lie wholly inside the image is passed over.
CpuCodeMember FindCpuCodeMember(const BiosImage& image) {
    CpuCodeMember found;
    // Signed, so that an AreaEnd below 0x40 gives a negative stop, which ends the walk after its
    // first member, and not a huge unsigned one.
    const std::int64_t stop = static_cast<std::int64_t>(image.AreaEnd) - 0x40;
    std::uint64_t p = image.ChainStart;
    while (p < image.S) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End) break;
        if (e.Header.TypeWord == kCpuCodeType && e.Inside) {
            found.Found = true;
            found.Offset = static_cast<std::uint32_t>(p);
            found.Header = e.Header;
            found.Extent = e.Extent;
        }
        if (static_cast<std::int64_t>(e.Next) >= stop) break;
        p = e.Next;
    }
    return found;
}

// The data of the member, checked by its CRC; false with the reason.
bool ExpandMember(const BiosImage& image, const CpuCodeMember& m, Bytes& data, std::string& reason) {
    QuietSink quiet;
    ScopedMessageSink keep(&quiet);
    // Two bytes in front of the counted header, the header, the packed data and the one byte that
    // follows the member: HeaderSize + 2 + PackedSize + 1.
    const std::uint64_t extent = std::uint64_t{m.Header.HeaderSize} + m.Header.PackedSize + 3;
    MemberHeader expanded;
    try {
        // The claimed size is tested first, so a member that asks for too much never reaches the
        // codec.
        if (m.Header.OriginalSize > kMaxExpandedSize || !ExpandArchive(image.View().sub(m.Offset, extent), data, &expanded)) {
            reason = "it does not expand";
            return false;
        }
    } catch (const CodecError& e) {
        reason = std::string("it does not expand (") + e.what() + ")";
        return false;
    }
    // The CRC is checked here because the codec's own report of a mismatch goes to the quiet sink.
    // Without this test damaged records would be edited and packed again under a fresh, matching
    // CRC.
    if (Crc16(ByteView(data)) != expanded.DataCrc) {
        reason = "it expands with a wrong CRC";
        return false;
    }
    return true;
}

// The records of one place, as an edit sees them.
struct Place {
    const char* Name = "";
    std::vector<Bytes> Records;
    Bytes Rest;            // the block's bytes after its records (the non-compressed block only)
    bool Present = false;  // the place exists in the image
    bool Editable = false;
    std::string Why;       // why it cannot be edited
    bool Changed = false;
};

// Stricter than LaidOutAsUpdate alone: the words must also add up to 0. Merge compares revisions
// only with such records, while Remove asks just for the layout, so a record with a broken
// checksum can still be removed.
bool IsSoundRecord(const Bytes& r) { return LaidOutAsUpdate(ByteView(r), 0, r.size()) && UpdateWordSum(ByteView(r), 0, r.size()) == 0; }

// Cuts the expanded component into 2048-byte slots, filler slots included, so that an unedited
// slot goes back as it was.
Place ComponentPlace(const BiosImage& image, const CpuCodeMember& member) {
    Place place;
    place.Name = "the CPU micro code component";
    place.Editable = true;
    // No component is not an obstacle: the place stays editable with no records, and the first
    // update added makes a new component.
    if (!member.Found) return place;
    place.Present = true;
    Bytes data;
    std::string reason;
    if (!ExpandMember(image, member, data, reason)) {
        place.Editable = false;
        place.Why = "the CPU micro code component cannot be edited: " + reason;
        return place;
    }
    // Cutting data of another length at 2048-byte steps could put each record boundary in the
    // wrong spot, so the component is left alone.
    if (data.size() % kUpdateRecordSize != 0) {
        place.Editable = false;
        place.Why = "the CPU micro code component holds " + std::to_string(data.size()) +
                    " bytes, no whole number of 2048-byte records (it may carry an index in front); its records are "
                    "not edited";
        return place;
    }
    for (std::size_t at = 0; at < data.size(); at += kUpdateRecordSize)
        place.Records.push_back(ByteView(data).copy(at, kUpdateRecordSize));
    return place;
}

// Finds the block that ends kNcpuTail bytes below AreaEnd and cuts it into records of varying
// length. Present and Editable stay false on the early returns, which makes EditMicrocode refuse
// updates meant for this place with the text in Why.
Place NcpuPlace(const BiosImage& image) {
    Place place;
    place.Name = "the non-compressed CPU code block";
    const std::uint32_t size = ReadNcpuSize(image, image.AreaEnd);
    // Added in 64 bits so that a huge size cannot wrap; the test also keeps the subtraction for
    // `start` from going below 0.
    if (size == 0 || std::uint64_t{size} + kNcpuTail > image.AreaEnd) {
        place.Why = "it has no non-compressed CPU code block";
        return place;
    }
    const std::uint32_t start = image.AreaEnd - kNcpuTail - size;
    std::optional<std::uint32_t> free = FindFreeAddress(image, false);
    // The block is accepted only when the size field and the free-address record agree on its
    // start. The sum is cut to 32 bits, so an address counted back from 4 GiB becomes an offset:
    // with S = 0x20000, 0xFFFFE7E0 gives 0x1E7E0. That matches AreaEnd 0x20000 less the 32-byte
    // tail and a size of 0x1800.
    if (!free || static_cast<std::uint32_t>(*free + image.S) != start) {
        place.Why = "no free-address record names its non-compressed CPU code block";
        return place;
    }
    place.Present = true;
    place.Editable = true;
    const ByteView block = image.View().sub(start, size);
    std::uint64_t at = 0;
    for (;;) {
        // Offset 32 is the total size field of the header. A 0 there stands for 2048 bytes.
        // FFFFFFFF, which is erased space or the default for a read past the block, ends the list,
        // as does a record that would run over the end.
        std::uint32_t len = block.u32or(at + 32, 0xFFFFFFFF);
        if (len == 0) len = kUpdateRecordSize;
        if (len == 0xFFFFFFFF || at + len > block.size()) break;
        place.Records.push_back(block.copy(at, len));
        at += len;
    }
    // What follows the last whole record is kept byte for byte, and Joined puts it back after the
    // records.
    place.Rest = block.copy(at, block.size() - at);
    return place;
}

Bytes Joined(const Place& place) {
    Bytes out;
    for (const Bytes& r : place.Records) out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), place.Rest.begin(), place.Rest.end());
    return out;
}

// Puts one checked update into the records of its place; false when it was refused.
bool Merge(Place& place, const Bytes& update, const std::string& fileName, bool force, bool reuseFiller) {
    // Compares the update with the sound records that have its signature and share a platform,
    // then keeps, refuses, replaces or adds. True also covers the case where nothing had to
    // change; Changed is set only when the record list is altered. The update must have passed
    // UpdateFault, since the result of reading its header is not tested.
    UpdateHeader n;
    ReadUpdateHeader(ByteView(update), 0, n);
    std::vector<std::size_t> older, same, newer;
    for (std::size_t i = 0; i < place.Records.size(); ++i) {
        const Bytes& r = place.Records[i];
        UpdateHeader h;
        if (!IsSoundRecord(r) || !ReadUpdateHeader(ByteView(r), 0, h)) continue;
        if (h.Signature != n.Signature || !PlatformsOverlap(h.Platforms, n.Platforms)) continue;
        const int c = CompareRevisions(h.Revision, n.Revision);
        (c < 0 ? older : c == 0 ? same : newer).push_back(i);
    }
    // An equal revision wins over the other cases, even with force, and leaves Changed as it was,
    // so repeating an edit does not rewrite the image.
    if (!same.empty()) {
        Line("kept     " + Described(n) + " from " + fileName + ": already there, in " + place.Name);
        return true;
    }
    if (!newer.empty() && !force) {
        UpdateHeader h;
        ReadUpdateHeader(ByteView(place.Records[newer.front()]), 0, h);
        Warn("refused  %s from %s: %s holds the newer revision %08Xh (--force puts the older one in its place)\n",
             Described(n).c_str(), fileName.c_str(), place.Name, h.Revision);
        return false;
    }
    // The records this one takes the place of: older ones, and with --force
    // newer ones, whose platforms it serves all of. A record that serves
    // platforms this one does not stays beside it.
    std::vector<std::size_t> replaced;
    for (std::size_t i : older) replaced.push_back(i);
    if (force)
        for (std::size_t i : newer) replaced.push_back(i);
    // Older and newer indices were gathered in separate lists. The steps below need them
    // ascending: front() must be the lowest slot, and the erasing runs from the highest down.
    std::sort(replaced.begin(), replaced.end());
    std::vector<std::size_t> covered;
    for (std::size_t i : replaced) {
        UpdateHeader h;
        ReadUpdateHeader(ByteView(place.Records[i]), 0, h);
        // An update for platforms 12h covers records for 10h and for 02h, but not one for 30h,
        // whose bit 20h it lacks.
        if (PlatformsCover(n.Platforms, h.Platforms)) {
            covered.push_back(i);
            Line("replaced " + Described(h) + " in " + place.Name + " with revision " + Hex8(n.Revision) + "h from " +
                 fileName);
        } else {
            Line("note     " + Described(h) + " stays in " + place.Name + ": it serves platforms that revision " +
                 Hex8(n.Revision) + "h from " + fileName + " does not");
        }
    }
    place.Changed = true;
    if (!covered.empty()) {
        // The update takes the first covered slot, which keeps the order of the records, and the
        // other covered ones are erased from the back so that the remaining indices stay valid.
        // With covered = {1, 4, 6}, slot 1 is overwritten, then 6 and 4 go.
        place.Records[covered.front()] = update;
        for (std::size_t k = covered.size(); k-- > 1;)
            place.Records.erase(place.Records.begin() + static_cast<std::ptrdiff_t>(covered[k]));
        return true;
    }
    Line("added    " + Described(n) + " from " + fileName + " to " + place.Name);
    // Set for the component only, whose slots are all 2048 bytes, the same size as the update. In
    // the other block the records differ in length, so an update there is appended.
    if (reuseFiller) {
        for (Bytes& r : place.Records) {
            if (IsFiller(ByteView(r))) {
                r = update;
                return true;
            }
        }
    }
    place.Records.push_back(update);
    return true;
}

// Removes the records of the signature (and mask); gives how many.
std::size_t Remove(Place& place, std::uint32_t signature, const std::optional<std::uint32_t>& platforms) {
    std::size_t count = 0;
    // Runs backwards because erasing a record shifts those after it, which have been visited
    // already.
    for (std::size_t i = place.Records.size(); i-- > 0;) {
        const Bytes& r = place.Records[i];
        UpdateHeader h;
        // Filler and anything else without a valid header is skipped, so selecting signature 0
        // does not sweep out zeroed slots.
        if (!LaidOutAsUpdate(ByteView(r), 0, r.size()) || !ReadUpdateHeader(ByteView(r), 0, h)) continue;
        if (h.Signature != signature || (platforms && !PlatformsOverlap(h.Platforms, *platforms))) continue;
        Line("removed  " + Described(h) + " from " + place.Name);
        place.Records.erase(place.Records.begin() + static_cast<std::ptrdiff_t>(i));
        place.Changed = true;
        ++count;
    }
    return count;
}

std::string SelectorText(std::uint32_t signature, const std::optional<std::uint32_t>& platforms) {
    char text[48];
    if (platforms) std::snprintf(text, sizeof text, "%08Xh with platforms %02Xh", signature, *platforms);
    else std::snprintf(text, sizeof text, "%08Xh", signature);
    return text;
}

// Writes the edited component: packed again and added as any component is
// (the old member is taken out by the add), or taken out when no record is left.
bool PlaceComponent(BiosImage& image, RunState& state, const Place& place, const CpuCodeMember& member) {
    state.OptionIndex = kCpuCodeOption;
    state.TypeWord = kCpuCodeType;
    state.TypeText = "4001:0";
    // Filler slots count as records here, so a component that still holds one is packed again and
    // not taken out.
    if (place.Records.empty()) {
        if (member.Found) {
            CompactChain(image, member.Offset, member.Extent, image.SpaceLimit());
            Line("note     the CPU micro code component holds no record any more and was taken out");
        }
        return true;
    }
    // Keeps the name the old member had, cut at its first zero byte and without any directory; an
    // empty result falls back to the default name.
    const std::string name = member.Found && !member.Header.MemberName.empty()
                                 ? BaseName(member.Header.MemberName.substr(0, member.Header.MemberName.find('\0')))
                                 : std::string(kNewMemberName);
    state.RomFileName = name.empty() ? std::string(kNewMemberName) : name;
    PassInput in{image, state, true, {}, {}};
    const Bytes data = Joined(place);
    Payload payload = ArchivePayload(in, ByteView(data), kPackCompress, state.RomFileName);
    state.WorkedWithPayload = true;
    AddInput add;
    add.OptionIndex = kCpuCodeOption;
    add.NewType = kCpuCodeType;
    add.Payload = std::move(payload.Data);
    add.RomFileName = state.RomFileName;
    return AddComponent(image, state, add) == AddResult::kPlaced;
}

bool PlaceNcpu(BiosImage& image, RunState& state, const Place& place) {
    state.OptionIndex = kOptionNcCpuCode;
    state.RomFileName = "NCPUCODE.BIN";
    AddInput add;
    add.OptionIndex = kOptionNcCpuCode;
    add.Payload = Joined(place);
    add.RomFileName = state.RomFileName;
    state.WorkedWithPayload = true;
    if (AddComponent(image, state, add) != AddResult::kPlaced) return false;
    // The add may have changed the block's size, so the copy kept in the image record is read
    // again from the image.
    image.NcpuSize = ReadNcpuSize(image, image.AreaEnd);
    return true;
}

}  // namespace

// Leaves `h` untouched when fewer than 48 bytes are there. The order of the pointers is the order
// in the file, one 32-bit word each from offset 0: the checksum lies at 16, the data size at 28
// and the total size at 32. The last 12 bytes of the header are not read.
bool ReadUpdateHeader(ByteView bytes, std::uint64_t at, UpdateHeader& h) {
    if (!bytes.has(at, kUpdateHeaderSize)) return false;
    std::uint32_t* fields[] = {&h.HeaderVersion, &h.Revision,  &h.Date,     &h.Signature, &h.Checksum,
                               &h.LoaderRevision, &h.Platforms, &h.DataSize, &h.TotalSize};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = bytes.u32or(at + 4 * i, 0);
    return true;
}

// The field reads as month, day and year in hex digits: 0x09282017 gives "2017-09-28". The day is
// checked against 31 whatever the month. The result is empty for anything that is no date, and
// LayoutFault relies on that to reject a record.
std::string UpdateDate(std::uint32_t date) {
    const std::uint32_t month = date >> 24, day = (date >> 16) & 0xFF, year = date & 0xFFFF;
    if (!IsBcd(month, 2) || !IsBcd(day, 2) || !IsBcd(year, 4)) return {};
    const std::uint32_t m = FromBcd(month, 2), d = FromBcd(day, 2), y = FromBcd(year, 4);
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1990 || y > 2099) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, m, d);
    return text;
}

// The bit numbers set in the mask, lowest first: 0x12 gives 1 and 4.
std::vector<int> PlatformIds(std::uint32_t mask) {
    std::vector<int> ids;
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit)) ids.push_back(bit);
    return ids;
}

// The equality matters for a mask of 0, which has no bit to share: 0 overlaps 0 but no other mask.
bool PlatformsOverlap(std::uint32_t a, std::uint32_t b) { return a == b || (a & b) != 0; }

// An inner mask of 0 is covered only by 0; without the test for it, (outer & 0) == 0 would let any
// mask cover it.
bool PlatformsCover(std::uint32_t outer, std::uint32_t inner) { return outer == inner || (inner != 0 && (outer & inner) == inner); }

// Revisions are compared as signed numbers, so 80000001h ranks below 00000001h although it is
// larger as an unsigned value.
int CompareRevisions(std::uint32_t a, std::uint32_t b) {
    const auto sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b);
    return sa < sb ? -1 : sa > sb ? 1 : 0;
}

// Adds modulo 2^32 and leaves out one to three bytes at the end that fill no word. The checksum
// field is part of the sum, which is why an intact update gives 0.
std::uint32_t UpdateWordSum(ByteView bytes, std::uint64_t at, std::uint64_t length) {
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i + 4 <= length; i += 4) sum += bytes.u32or(at + i, 0);
    return sum;
}

// The test for a slot already in the image: the record must describe exactly `length` bytes and
// carry a date, but its checksum is not looked at. Filler fails at the header version, which reads
// as 0 or FFFFFFFFh.
std::string LayoutFault(ByteView bytes, std::uint64_t at, std::uint64_t length) {
    UpdateHeader h;
    if (!bytes.has(at, length) || !ReadUpdateHeader(bytes, at, h)) return "too short for an update";
    if (h.HeaderVersion != 1) return "header version " + std::to_string(h.HeaderVersion) + ", not 1";
    if (!SizeFault(h).empty() || h.Total() != length)
        return "data size " + std::to_string(h.DataSize) + " and total size " + std::to_string(h.TotalSize) +
               " do not describe a record of " + std::to_string(length) + " bytes";
    if (UpdateDate(h.Date).empty()) return "no date in the date field";
    return {};
}

bool LaidOutAsUpdate(ByteView bytes, std::uint64_t at, std::uint64_t length) { return LayoutFault(bytes, at, length).empty(); }

// The full test for an update from a file. The sizes are settled before the sums, because the
// later steps use them to find the end of the data.
std::string UpdateFault(ByteView update) {
    UpdateHeader h;
    if (!ReadUpdateHeader(update, 0, h)) return "it is shorter than the 48-byte header of an update";
    if (h.HeaderVersion != 1) return "its header version is " + std::to_string(h.HeaderVersion) + ", not 1";
    if (std::string fault = SizeFault(h); !fault.empty()) return fault;
    if (h.Total() != update.size())
        return "it gives a total size of " + std::to_string(h.Total()) + " bytes but is " + std::to_string(update.size()) +
               " bytes long";
    if (const std::uint32_t sum = UpdateWordSum(update, 0, update.size()); sum != 0)
        return "its 32-bit word sum is " + Hex8(sum) + "h, not 0 (a wrong checksum)";
    // Bytes left after the data are read as an extended signature table: 20 bytes with the count
    // in front, then 12 bytes per entry. Zero padding of at least 20 bytes passes, as it reads as
    // a count of 0 with a sum of 0.
    const std::uint64_t ext = kUpdateHeaderSize + std::uint64_t{h.Data()};
    if (ext < update.size()) {
        const std::uint64_t room = update.size() - ext;
        const std::uint32_t count = update.u32or(ext, 0);
        // The count is compared by division, so a huge one cannot overflow a product. With 44
        // bytes of room, (44 - 20) / 12 allows at most 2 entries.
        if (room < 20 || (room - 20) / 12 < count) return "its extended signature table does not fit after its data";
        if (UpdateWordSum(update, ext, 20 + 12ull * count) != 0)
            return "the checksum of its extended signature table does not hold";
    }
    return {};
}

std::string UpdateFileName(const UpdateHeader& h) {
    // The date is already in decimal digits when printed as hex, so it needs no conversion:
    // signature 306A9h, platforms 12h, revision 21h and date 02132019h give
    // cpu306A9_plat12_ver00000021_2019-02-13.bin.
    char text[80];
    std::snprintf(text, sizeof text, "cpu%05X_plat%02X_ver%08X_%04X-%02X-%02X.bin", h.Signature, h.Platforms, h.Revision,
                  h.Date & 0xFFFF, h.Date >> 24, (h.Date >> 16) & 0xFF);
    return text;
}

// One bad update refuses the whole file. On false, `updates` may still hold those split off before
// the fault, so use it only after true.
bool ReadUpdateFile(ByteView file, std::vector<Bytes>& updates, std::string& reason) {
    updates.clear();
    if (file.size() == 0) {
        reason = "it is empty";
        return false;
    }
    bool ok;
    // A binary file opens with the header version as its first word. A text file cannot be
    // mistaken for one, since the byte values 1 and 0 are not characters the text form accepts.
    if (file.u32or(0, 0) == 1) {
        ok = SplitBinary(file, updates, reason);
    } else {
        std::vector<std::uint32_t> words;
        if (!TextWords(file, words, reason)) {
            reason = "it is neither an update in the binary form (which begins with header version 1) nor in the text "
                     "form: " + reason;
            return false;
        }
        Bytes bytes(words.size() * 4);
        // The words are turned back into bytes so that both forms go through the same splitting
        // and checks.
        for (std::size_t i = 0; i < words.size(); ++i) PutU32(bytes.data() + 4 * i, words[i]);
        ok = SplitBinary(ByteView(bytes), updates, reason);
    }
    if (!ok) return false;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const std::string fault = UpdateFault(ByteView(updates[i]));
        if (!fault.empty()) {
            UpdateHeader h;
            ReadUpdateHeader(ByteView(updates[i]), 0, h);
            reason = "update " + std::to_string(i + 1) + " (signature " + Hex8(h.Signature) + "h, revision " +
                     Hex8(h.Revision) + "h): " + fault;
            return false;
        }
    }
    return true;
}

// Takes SIGNATURE or SIGNATURE/PLATFORMS in hex, each with or without 0x: "306A9/12" gives 306A9h
// and mask 12h. Without a slash `platforms` stays empty, which Remove takes as any platform;
// "306A9/" is refused because the mask is empty. `signature` may have been written even when the
// result is false.
bool ParseUpdateSelector(const std::string& text, std::uint32_t& signature, std::optional<std::uint32_t>& platforms) {
    auto number = [](std::string s, std::uint32_t& out) {
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
        if (s.empty() || s.size() > 8) return false;
        out = 0;
        for (char c : s) {
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(v);
        }
        return true;
    };
    platforms.reset();
    const std::size_t slash = text.find('/');
    if (!number(text.substr(0, slash), signature)) return false;
    if (slash == std::string::npos) return true;
    std::uint32_t mask;
    if (!number(text.substr(slash + 1), mask)) return false;
    platforms = mask;
    return true;
}

// False does not mean that the image is unchanged: when one operation is refused, the others are
// still written and the result is false all the same. Only a bad file or a failed write leaves the
// image as it was.
bool EditMicrocode(BiosImage& image, RunState& state, const std::vector<MicrocodeOperation>& operations) {
    // Every file is read and checked first: one that fails stops the edit before anything changes.
    std::vector<std::vector<Bytes>> updates(operations.size());
    // The loop goes on after a bad file so that each one is reported in the same run.
    bool filesOk = true;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const MicrocodeOperation& op = operations[i];
        if (op.What != MicrocodeOperation::kAdd) continue;
        std::string reason;
        if (!ReadUpdateFile(ByteView(op.File), updates[i], reason)) {
            Warn("refused  %s: %s; no update was added\n", op.Name.c_str(), reason.c_str());
            state.RecordRunFailure("--microcode-add " + op.Name);
            filesOk = false;
        }
    }
    if (!filesOk) return false;

    // The image is read once, before the first operation. Later operations see the lists as the
    // earlier ones left them, so removing a newer revision and then adding an older one works
    // without force.
    const CpuCodeMember member = FindCpuCodeMember(image);
    Place component = ComponentPlace(image, member);
    Place ncpu = NcpuPlace(image);
    bool ok = true;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const MicrocodeOperation& op = operations[i];
        if (op.What == MicrocodeOperation::kRemove) {
            std::size_t count = 0;
            for (Place* place : {&component, &ncpu})
                if (place->Editable) count += Remove(*place, op.Signature, op.Platforms);
            if (count == 0) {
                std::string where;
                // Tells the user that the component was not searched, so the missing record may
                // still be in it.
                if (!component.Editable && component.Present) where = "; " + component.Why;
                Warn("refused  --microcode-remove %s: no record of signature %s is in the CPU micro code component or "
                     "the non-compressed CPU code block%s\n",
                     op.Name.c_str(), SelectorText(op.Signature, op.Platforms).c_str(), where.c_str());
                state.RecordRunFailure("--microcode-remove " + op.Name);
                ok = false;
            }
            continue;
        }
        for (const Bytes& update : updates[i]) {
            UpdateHeader h;
            ReadUpdateHeader(ByteView(update), 0, h);
            // The size alone picks the place: exactly 2048 bytes goes to the component, any other
            // size to the non-compressed block.
            const bool small = update.size() == kUpdateRecordSize;
            Place& place = small ? component : ncpu;
            bool placed = false;
            if (!place.Editable) {
                if (small) {
                    Warn("refused  %s from %s: %s\n", Described(h).c_str(), op.Name.c_str(), place.Why.c_str());
                } else {
                    Warn("refused  %s from %s: the update is %zu bytes long; this image reads updates longer than 2048 "
                         "bytes only from its non-compressed CPU code block, and %s\n",
                         Described(h).c_str(), op.Name.c_str(), update.size(), place.Why.c_str());
                }
            } else {
                placed = Merge(place, update, op.Name, state.Force, small);
            }
            if (!placed) {
                state.RecordRunFailure("--microcode-add " + op.Name);
                ok = false;
            }
        }
    }

    // Both places are written, or neither: a refusal for want of room leaves the image as it was.
    if (!component.Changed && !ncpu.Changed) return ok;
    // The copy is taken before the first write because the block may be placed and the component
    // then fail. The two state fields saved with it are put back too, so that they match the
    // restored image.
    const BiosImage saved = image;
    const std::optional<std::uint32_t> pending = state.PendingFreeAddress;
    const bool worked = state.WorkedWithPayload;
    bool placed = true;
    if (ncpu.Changed) placed = PlaceNcpu(image, state, ncpu);
    if (placed && component.Changed) placed = PlaceComponent(image, state, component, member);
    if (!placed) {
        image = saved;
        state.PendingFreeAddress = pending;
        state.WorkedWithPayload = worked;
        Warn("refused  the edited microcode records do not fit into %s; it was left as it was\n", image.Name.c_str());
        return false;
    }
    return ok;
}

}  // namespace modfuse
