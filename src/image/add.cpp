#include "image/add.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/catalogue.h"
#include "lzh/archive.h"
#include "lzh/header.h"
#include "platform/messages.h"
#include "platform/files.h"

namespace modfuse {
namespace {

constexpr std::size_t kMaxRomImage = 0x20000;
constexpr std::uint32_t kHeaderReadRoom = 0x40;  // a 64-byte header read must fit below AreaEnd
constexpr std::uint32_t kNcpuTailSize = 32;

bool InFamilyRange(std::uint32_t t) { return t >= kFamiliesFirstType && t <= kFamiliesLastType; }

bool IsFamilyKind(int optionIndex) { return FamilyOfKind(optionIndex) != nullptr; }
bool IsIsaKind(int optionIndex) {
    const SlotFamily* f = FamilyOfKind(optionIndex);
    return f && f->Isa;
}

// One flag per family type word: the walk met a member of that type holding another ROM.
class SlotMap {
public:
    void Set(std::uint32_t t) {
        if (InFamilyRange(t)) flags_[t - kFamiliesFirstType] = true;
    }
    bool IsSet(std::uint32_t t) const { return InFamilyRange(t) && flags_[t - kFamiliesFirstType]; }

private:
    std::array<bool, kFamiliesLastType - kFamiliesFirstType + 1> flags_{};
};

// The bytes of an add that must not reach the image unless the add succeeds.
class ImageTransaction {
public:
    explicit ImageTransaction(BiosImage& image) : image_(image), before_(image.Data), changed_(image.Changed) {}
    void Rollback() {
        image_.Data = before_;
        image_.Changed = changed_;
    }

private:
    BiosImage& image_;
    Bytes before_;
    bool changed_;
};

bool WriteInto(BiosImage& image, std::uint64_t offset, ByteView bytes) {
    if (!ByteView(image.Data).has(offset, bytes.size())) return false;
    if (bytes.size()) std::memcpy(image.Data.data() + offset, bytes.data(), bytes.size());
    image.Changed = true;
    return true;
}

void FillInto(BiosImage& image, std::uint64_t from, std::uint64_t to, std::uint8_t value) {
    for (std::uint64_t i = from; i < to && i < image.Data.size(); ++i) image.Data[i] = value;
    if (from < to) image.Changed = true;
}

// The upper end of the space the chain may use: the start of the
// non-compressed CPU code block as it lies in the image now (an earlier pass
// of this run may have placed a new one), else AreaEnd.
std::uint32_t CurrentSpaceLimit(const BiosImage& image) {
    std::uint32_t ncpu = ReadNcpuSize(image, image.AreaEnd);
    if (ncpu == 0) return image.AreaEnd;
    std::uint64_t reserved = static_cast<std::uint64_t>(ncpu) + kNcpuTailSize;
    return reserved >= image.AreaEnd ? 0 : static_cast<std::uint32_t>(image.AreaEnd - reserved);
}

// The closing updates write the image's checksum into the last two bytes of
// the checksum block. Where a layout puts those bytes inside the free space
// of the chain, a new member must end before them, or the closing updates
// would write into it.
std::uint32_t ChecksumBytesLimit(const BiosImage& image, std::uint32_t chainEnd, std::uint32_t limit) {
    if (!image.LayoutFound) return limit;
    const std::uint64_t bytes = std::uint64_t{image.ChecksumBlock} + 0xFFE;
    if (bytes < chainEnd || bytes >= limit || bytes + 1 >= image.Data.size()) return limit;
    return static_cast<std::uint32_t>(bytes);
}

void ReportNoSpace(const BiosImage& image, RunState& state, int optionIndex, std::uint64_t end,
                   std::uint64_t limit) {
    if (end > limit) {
        Warn("%s have not enough space for adding ROM. (Over %04Xh bytes)", image.Name.c_str(),
            static_cast<unsigned>(end - limit));
    } else {
        Warn("%s have not enough space for adding ROM.", image.Name.c_str());
    }
    Say(Channel::kConsole, "\n");
    Say(Channel::kReport, "\n");
    state.RecordFailure(optionIndex);
}

void ReportNotBiosRom(RunState& state, const std::string& romFileName, int errorBit) {
    Warn("CAUTION: %s file is not BIOS ROM", romFileName.c_str());
    Say(Channel::kConsole, "\n");
    state.RecordFailureBit(errorBit);
    state.AbortFlag = true;
}

void ReportDamagedPayload(RunState& state, const AddInput& input) {
    Warn("CAUTION: %s does not hold a complete archive member, nothing added", input.RomFileName.c_str());
    Say(Channel::kConsole, "\n");
    state.RecordFailure(input.OptionIndex);
}

// Reads the new option ROM and checks it; false when the command line must stop.
bool ReadAndCheckRom(RunState& state, const AddInput& input, Bytes& rom) {
    if (input.ReadyArchive) {
        if (!ExpandArchive(ByteView(input.Payload), rom)) rom.clear();
        if (rom.size() > kMaxRomImage) rom.resize(kMaxRomImage);
    } else {
        rom.assign(input.RomFile.begin(), input.RomFile.begin() + std::min<std::size_t>(input.RomFile.size(), kMaxRomImage));
    }
    ByteView view(rom);
    if (!view.matches(0, "\x55\xAA", 2)) {
        ReportNotBiosRom(state, input.RomFileName, input.OptionIndex - 1);
        return false;
    }
    if (IsIsaKind(input.OptionIndex)) {
        std::size_t declared = static_cast<std::size_t>(view.u8or(2, 0)) * 512;
        bool ok = true;
        if (declared > 0) {
            // A file shorter than its declared length cannot be a whole ROM.
            if (!view.has(0, declared)) {
                ok = false;
            } else {
                std::uint8_t sum = 0;
                for (std::size_t i = 0; i < declared; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
                ok = sum == 0;
            }
        }
        if (!ok) {
            ReportNotBiosRom(state, input.RomFileName, input.OptionIndex - 1);
            return false;
        }
    }
    return true;
}

// Vendor ID, device ID, sub-class and base class of the PCI data structure at
// the offset in the word at 0x18; false when it does not lie inside the ROM.
bool PciIdentity(ByteView rom, std::array<std::uint8_t, 6>& out) {
    std::uint16_t offset;
    if (!rom.u16(0x18, offset) || !rom.has(offset, 16)) return false;
    static constexpr int kFields[6] = {4, 5, 6, 7, 14, 15};
    for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = rom.data()[offset + kFields[i]];
    return true;
}

// Expands the member at p in memory and compares it with the new ROM.
bool SameRom(const BiosImage& image, std::uint32_t p, std::uint32_t extent, int optionIndex, const Bytes& rom) {
    Bytes copy = ByteView(image.Data).copy(p, extent, 0xFF);
    // An ISA ROM's segment lives in the TypeSuffix bytes; the header sum is of the header without it.
    if (copy.size() > 16) copy[15] = copy[16] = 0;
    Bytes expansion;
    if (!ExpandArchive(ByteView(copy), expansion)) return false;

    if (IsIsaKind(optionIndex)) {
        return expansion.size() >= rom.size() && std::memcmp(expansion.data(), rom.data(), rom.size()) == 0;
    }
    std::array<std::uint8_t, 6> a, b;
    return PciIdentity(ByteView(rom), a) && PciIdentity(ByteView(expansion), b) && a == b;
}

std::uint16_t FamilyLimit(int optionIndex) { return FamilyOfKind(optionIndex)->LastType; }

void ReportSlotLimit(RunState& state, int optionIndex) {
    const SlotFamily& f = *FamilyOfKind(optionIndex);
    Warn("WARNING : %s ROM Max %d slots.\n", f.Name, f.Slots());
    state.RecordFailureBit(optionIndex - 1);
}

// After a refusal for lack of space: whether the squeeze would make the
// member fit, and by how much.
void SayWhatSqueezeWouldDo(const MemberHeader& header, const Bytes& archive, std::uint64_t chainEnd, std::uint64_t limit) {
    Bytes data, squeezed;
    if (!ExpandArchive(ByteView(archive), data)) return;
    char typeText[16];
    std::snprintf(typeText, sizeof typeText, "%04X:%X", header.TypeWord, header.TypeSuffix);
    PackArchiveSqueezed(ByteView(data), 0, header.MemberName, typeText, squeezed);
    if (squeezed.size() >= archive.size()) {
        Warn("--squeeze would not make it smaller\n");
        return;
    }
    const std::uint64_t saved = archive.size() - squeezed.size();
    const std::uint64_t end = chainEnd + squeezed.size();
    if (end <= limit)
        Warn("With --squeeze it would fit: %llu bytes smaller, %llu bytes to spare\n",
             static_cast<unsigned long long>(saved), static_cast<unsigned long long>(limit - end));
    else
        Warn("With --squeeze it would be %llu bytes smaller, still %llu bytes too large\n",
             static_cast<unsigned long long>(saved), static_cast<unsigned long long>(end - limit));
}

// Writes a chain member from an archive file at ChainEnd.
AddResult PlaceMember(BiosImage& image, RunState& state, const AddInput& input, std::uint16_t newType,
                      std::uint32_t chainEnd, std::uint32_t limit) {
    const Bytes& payload = input.Payload;
    MemberHeader header;
    if (!ParseMemberHeader(ByteView(payload), header)) {
        ReportDamagedPayload(state, input);
        return AddResult::kRefused;
    }
    std::size_t headerLength = header.TotalSize();
    std::uint64_t length = header.IsStored()
                               ? static_cast<std::uint64_t>(header.OriginalSize) + headerLength
                               : static_cast<std::uint64_t>(header.PackedSize) + headerLength + 1;
    if ((header.IsStored() && header.OriginalSize != header.PackedSize) || payload.size() < length) {
        ReportDamagedPayload(state, input);
        return AddResult::kRefused;
    }
    if (chainEnd + length > limit) {
        ReportNoSpace(image, state, input.OptionIndex, chainEnd + length, limit);
        if (!state.Squeeze && !input.ReadyArchive && !header.IsStored()) SayWhatSqueezeWouldDo(header, payload, chainEnd, limit);
        return AddResult::kRefused;
    }
    Bytes member(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    if (IsFamilyKind(input.OptionIndex) && InFamilyRange(newType)) {
        PutU16(member.data() + 17, newType);
        member[1] = HeaderSum(member.data() + 2, header.HeaderSize);
        // The segment goes in after the sum: readers clear these two bytes before checking it.
        if (IsIsaKind(input.OptionIndex) && input.Segment != 0) PutU16(member.data() + 15, input.Segment);
    }
    if (!WriteInto(image, chainEnd, ByteView(member))) {
        ReportNoSpace(image, state, input.OptionIndex, chainEnd + length, image.Data.size());
        return AddResult::kRefused;
    }
    return AddResult::kPlaced;
}

// /NoCompress: a stored member whose data starts on a 16-byte boundary of the
// image; the header grows by the padding, which its name field swallows.
AddResult PlaceAligned(BiosImage& image, RunState& state, const AddInput& input, std::uint32_t chainEnd,
                       std::uint32_t limit) {
    const Bytes& payload = input.Payload;
    MemberHeader header;
    if (!ParseMemberHeader(ByteView(payload), header) ||
        payload.size() < header.TotalSize() + static_cast<std::uint64_t>(header.PackedSize)) {
        ReportDamagedPayload(state, input);
        return AddResult::kRefused;
    }
    const std::size_t h = header.HeaderSize;
    const std::size_t n = payload[21];
    if (h != n + 25) {  // the name field must end where the fixed tail of the header begins
        ReportDamagedPayload(state, input);
        return AddResult::kRefused;
    }
    std::uint32_t pad = 16 - static_cast<std::uint32_t>((chainEnd + h + 2) & 15);
    if (pad == 16) pad = 0;
    if (h + pad > 0xFF || n + pad > 0xFF) {
        Warn("CAUTION: the member name of %s is too long to align its data, nothing added",
            input.RomFileName.c_str());
        Say(Channel::kConsole, "\n");
        state.RecordFailure(input.OptionIndex);
        return AddResult::kRefused;
    }
    Bytes newHeader(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(h + 2));
    std::uint32_t packed = header.PackedSize;
    if (pad > 0) {
        newHeader.insert(newHeader.end(), pad, 0xFF);
        newHeader[22 + n] = 0;
        newHeader[21] = static_cast<std::uint8_t>(n + pad);
        newHeader[0] = static_cast<std::uint8_t>(h + pad);
        packed += pad;
        PutU32(newHeader.data() + 7, packed);
        newHeader[1] = HeaderSum(newHeader.data() + 2, h + pad);
    }
    std::uint64_t end = static_cast<std::uint64_t>(chainEnd) + newHeader.size() + packed;
    if (end > limit) {
        ReportNoSpace(image, state, input.OptionIndex, end, limit);
        return AddResult::kRefused;
    }
    // The stored data, the archive's 0x00 end byte, then 0xFF where the file has ended.
    Bytes data = ByteView(payload).copy(h + 2, packed, 0xFF);
    if (!WriteInto(image, chainEnd, ByteView(newHeader)) ||
        !WriteInto(image, chainEnd + newHeader.size(), ByteView(data))) {
        ReportNoSpace(image, state, input.OptionIndex, end, image.Data.size());
        return AddResult::kRefused;
    }
    Report("Combine %s file to %s...\n", input.RomFileName.c_str(), image.Name.c_str());
    return AddResult::kPlaced;
}

// /NC_CPUCODE: the raw microcode block and its tail at the top of the compress code space.
AddResult PlaceNcpuBlock(BiosImage& image, RunState& state, const AddInput& input, std::uint32_t chainEnd) {
    const Bytes& block = input.Payload;
    std::uint64_t end = static_cast<std::uint64_t>(chainEnd) + block.size() + kNcpuTailSize;
    if (end > image.AreaEnd) {
        ReportNoSpace(image, state, input.OptionIndex, end, image.AreaEnd);
        return AddResult::kRefused;
    }
    const std::uint32_t tail = image.AreaEnd - kNcpuTailSize;
    const std::uint32_t q = tail - static_cast<std::uint32_t>(block.size());

    // What is left of a longer old block becomes free space again.
    std::uint32_t oldSize = ReadNcpuSize(image, image.AreaEnd);
    if (oldSize > block.size() && oldSize <= tail) {
        std::uint32_t oldStart = tail - oldSize;
        FillInto(image, oldStart < chainEnd ? chainEnd : oldStart, q, 0xFF);
    }

    Bytes tailBytes(kNcpuTailSize, 0);
    std::memcpy(tailBytes.data(), "*ALIN16*", 8);
    PutU32(tailBytes.data() + 8, static_cast<std::uint32_t>(block.size()));
    std::memcpy(tailBytes.data() + 16, "NCPUCODE.BIN", 12);
    if (!WriteInto(image, q, ByteView(block)) || !WriteInto(image, tail, ByteView(tailBytes))) {
        ReportNoSpace(image, state, input.OptionIndex, end, image.Data.size());
        return AddResult::kRefused;
    }
    state.PendingFreeAddress = q;
    return AddResult::kPlaced;
}

// Length of what the add would write, for the figure of the space message
// when the walk runs out of room before the end of the chain; 0 when unknown.
std::uint64_t PlannedLength(const AddInput& input) {
    if (input.OptionIndex == kOptionNcCpuCode) return input.Payload.size() + kNcpuTailSize;
    MemberHeader header;
    if (!ParseMemberHeader(ByteView(input.Payload), header)) return 0;
    return header.TotalSize() + static_cast<std::uint64_t>(header.PackedSize) + (header.IsStored() ? 0 : 1);
}

AddResult Walk(BiosImage& image, RunState& state, const AddInput& input, const Bytes& rom) {
    const bool family = IsFamilyKind(input.OptionIndex);
    const std::uint32_t limit = CurrentSpaceLimit(image);
    const std::uint64_t roomEnd = image.AreaEnd >= kHeaderReadRoom ? image.AreaEnd - kHeaderReadRoom : 0;
    std::uint32_t newType = input.NewType;
    SlotMap slots;
    std::uint64_t p = image.ChainStart;

    for (;;) {
        if (p >= roomEnd) {
            std::uint32_t target = input.OptionIndex == kOptionNcCpuCode ? image.AreaEnd : limit;
            ReportNoSpace(image, state, input.OptionIndex, p + PlannedLength(input), target);
            MemberHeader header;
            if (input.OptionIndex != kOptionNcCpuCode && input.OptionIndex != kOptionNoCompress && !state.Squeeze &&
                !input.ReadyArchive && ParseMemberHeader(ByteView(input.Payload), header) && !header.IsStored())
                SayWhatSqueezeWouldDo(header, input.Payload, p, target);
            return AddResult::kRefused;
        }
        const std::uint32_t at = static_cast<std::uint32_t>(p);
        ChainEntry entry = ReadMemberAt(image, at);
        if (entry.End) {
            // Bytes that are neither a member nor the end marker end the chain
            // here, as the board's own walk takes them; the new member goes
            // in their place. The listing names them.
            break;
        }

        if (entry.Next > image.AreaEnd) {
            // The member runs past the compress code space: there is no room after it.
            ReportNoSpace(image, state, input.OptionIndex, entry.Next + PlannedLength(input), limit);
            return AddResult::kRefused;
        }

        const std::uint32_t t = entry.Header.TypeWord;
        bool identical = false;
        if (family && InFamilyRange(t) && InFamilyRange(newType)) {
            identical = SameRom(image, at, entry.Extent, input.OptionIndex, rom);
            if (!identical) {
                slots.Set(t);
                if (t == newType) {
                    do {
                        ++newType;
                    } while (newType <= kFamiliesLastType && slots.IsSet(newType));
                }
            }
            if (newType > FamilyLimit(input.OptionIndex)) {
                ReportSlotLimit(state, input.OptionIndex);
                return AddResult::kRefused;
            }
        }

        if (t == newType || identical) {
            if (IsIsaKind(input.OptionIndex)) {
                Warn("CAUTION : This [%s] ISA ROM Exist", input.RomFileName.c_str());
                Say(Channel::kConsole, "\n");
                state.RecordFailureBit(input.OptionIndex - 1);
                return AddResult::kRefused;
            }
            CompactChain(image, at, entry.Extent, limit);
            image.Changed = true;
            continue;
        }

        p = entry.Next;
    }

    const std::uint32_t chainEnd = static_cast<std::uint32_t>(p);
    if (input.OptionIndex == kOptionNcCpuCode) return PlaceNcpuBlock(image, state, input, chainEnd);
    const std::uint32_t placeLimit = ChecksumBytesLimit(image, chainEnd, limit);
    if (placeLimit < limit && chainEnd + PlannedLength(input) > placeLimit)
        Note("Note: the checksum bytes of %s at %05Xh lie in the compress code space; a new member must end before "
             "them\n",
             image.Name.c_str(), static_cast<unsigned>(placeLimit));
    if (input.OptionIndex == kOptionNoCompress) return PlaceAligned(image, state, input, chainEnd, placeLimit);
    return PlaceMember(image, state, input, static_cast<std::uint16_t>(newType), chainEnd, placeLimit);
}

}  // namespace

AddResult AddComponent(BiosImage& image, RunState& state, const AddInput& input) {
    Bytes rom;
    if (IsFamilyKind(input.OptionIndex) && !ReadAndCheckRom(state, input, rom)) return AddResult::kAborted;

    ImageTransaction transaction(image);
    AddResult result = Walk(image, state, input, rom);
    if (result != AddResult::kPlaced) transaction.Rollback();
    return result;
}

}  // namespace modfuse
