#include "engine/summary.h"

#include <algorithm>
#include <cstring>

#include "core/catalogue.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "payload/epa_cell.h"
#include "payload/microcode_update.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kRecordSize = 2048;
constexpr std::uint32_t kBlockSize = 0x10000;
constexpr std::uint16_t kCpuCodeType = 0x4001;
constexpr std::uint16_t kLogoType = 0x4000;
constexpr std::uint16_t kEpaType = 0x4002;

std::string NameAt(ByteView v, std::uint64_t at, std::uint64_t count) {
    ByteView s = v.sub(at, count);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Keeps the codec's diagnostics of expansions done only to look.
class QuietSink : public MessageSink {
public:
    void Text(Channel, std::string_view) override {}
};

// Sum modulo 2^32 of the 32-bit words of [offset, offset + length); false when
// the bytes are not all inside the buffer.
bool WordSum(ByteView buffer, std::uint64_t offset, std::uint32_t length, std::uint32_t& sum) {
    if (!buffer.has(offset, length)) return false;
    sum = 0;
    for (std::uint64_t i = 0; i + 4 <= length; i += 4) sum += buffer.u32or(offset + i, 0);
    return true;
}

const char* PackageName(std::uint8_t flags, std::uint8_t family) {
    switch (flags) {
        case 1:
        case 2:
            return family == 0x0F ? "SERVER" : "SLOT1 ";
        case 4:
            return family < 0x0F ? "SLOT2 " : "PGA478";
        case 8:
            return "MOBILE";
        case 16:
            return family < 0x0F ? "PPGA  " : "PGA423";
        default:
            return "SLOT1 ";
    }
}

// Processor update format: the words of the whole record sum to 0 and the
// header words from the version to the loader revision are all set.
bool IsProcessorUpdate(ByteView buffer, std::uint64_t offset, std::uint32_t length) {
    std::uint32_t sum;
    if (length < 28 || !WordSum(buffer, offset, length, sum) || sum != 0) return false;
    for (std::uint64_t field = 0; field <= 20; field += 4)
        if (buffer.u32or(offset + field, 0) == 0) return false;
    return true;
}

// Bridge-bound layout: the word at 12 is the sum of the words at 64 to 1852.
// Zero-filled padding meets that test too (0 = 0); it is no update.
bool IsBridgeUpdate(ByteView buffer, std::uint64_t offset) {
    std::uint32_t sum;
    if (!WordSum(buffer, offset + 64, 1856 - 64, sum)) return false;
    std::uint32_t stored;
    if (!buffer.u32(offset + 12, stored) || stored != sum) return false;
    for (std::uint64_t i = 0; i < 1856; ++i)
        if (buffer.u8or(offset + i, 0) != 0) return true;
    return false;
}

// The keyword of the kind whose members carry this type word.
std::string KindOf(std::uint16_t t) {
    if (const SlotFamily* f = FamilyOfType(t)) return f->Keyword;
    if (t >= 0x4029 && t <= 0x4029 + 26) return "/group";
    std::size_t count = 0;
    const ComponentKind* kinds = Kinds(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ComponentKind& k = kinds[i];
        if (k.TypeText && k.TypeWord == t && !(k.Flags & kRunsAsPci)) return k.Keyword;
    }
    return {};
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::optional<PciIds> PciOf(ByteView rom) {
    std::uint16_t at;
    if (!rom.matches(0, "\x55\xAA", 2) || !rom.u16(0x18, at) || !rom.matches(at, "PCIR", 4) || !rom.has(at, 16))
        return std::nullopt;
    PciIds ids;
    ids.Vendor = rom.u16or(at + 4ull, 0);
    ids.Device = rom.u16or(at + 6ull, 0);
    ids.Class = {rom.u8or(at + 0x0Full, 0), rom.u8or(at + 0x0Eull, 0), rom.u8or(at + 0x0Dull, 0)};
    return ids;
}

std::optional<LogoInfo> LogoOf(ByteView data, std::uint16_t t) {
    LogoInfo info;
    CellPicture cells;
    if (t == kEpaType && ParseCellPicture(data, cells)) {
        info.Cells = true;
        info.Width = static_cast<std::uint32_t>(cells.Columns) * kCellWidth;
        info.Height = static_cast<std::uint32_t>(cells.Rows) * kCellHeight;
        info.Colours = 16;
        return info;
    }
    std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(data);
    if (!layout) return std::nullopt;
    info.Width = layout->Width;
    info.Height = layout->Height;
    info.Colours = layout->Colours();
    for (std::size_t i = 0; i < 4; ++i) info.Signature[i] = data.u8or(i, 0);
    return info;
}

void AddRecord(std::vector<MicrocodeRecord>& out, MicrocodeRecord::Source from, ByteView buffer, std::uint64_t offset,
               std::uint32_t length) {
    MicrocodeRecord r = ExamineMicrocodeRecord(buffer, offset, length);
    r.From = from;
    out.push_back(std::move(r));
}

// Among the sound updates of the image: a record is superseded when another
// one of its signature, whose platforms cover its own, has a higher revision,
// and a duplicate when an earlier one is the same update.
void MarkSupersededAndDuplicates(std::vector<MicrocodeRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        MicrocodeRecord& r = records[i];
        if (!r.Sound()) continue;
        for (std::size_t j = 0; j < records.size(); ++j) {
            const MicrocodeRecord& o = records[j];
            if (j == i || !o.Sound() || o.Signature != r.Signature) continue;
            if (PlatformsCover(o.Platforms, r.Platforms) && CompareRevisions(o.Revision, r.Revision) > 0) r.Superseded = true;
            if (j < i && o.Platforms == r.Platforms && o.Revision == r.Revision) r.Duplicate = true;
        }
    }
}

}  // namespace

MicrocodeRecord ExamineMicrocodeRecord(ByteView buffer, std::uint64_t offset, std::uint32_t length) {
    MicrocodeRecord r;
    r.Offset = offset;
    r.Length = length;
    r.ProcessorOk = IsProcessorUpdate(buffer, offset, length);
    r.Package = PackageName(buffer.u8or(offset + 24, 0), buffer.u8or(offset + 13, 0));
    r.Revision = buffer.u32or(offset + 4, 0);
    r.Signature = buffer.u32or(offset + 12, 0);
    r.BridgeOk = IsBridgeUpdate(buffer, offset);
    r.North = buffer.u32or(offset + 16, 0);
    r.South = buffer.u32or(offset + 20, 0);
    r.UpdateId = buffer.u32or(offset + 4, 0);
    r.Cpuid = buffer.u32or(offset + 24, 0);
    r.Platforms = buffer.u32or(offset + 24, 0);
    r.Date = buffer.u32or(offset + 8, 0);
    r.LoaderRevision = buffer.u32or(offset + 20, 0);
    r.DateText = UpdateDate(r.Date);
    r.LaidOut = LaidOutAsUpdate(buffer, offset, length);
    r.SumOk = buffer.has(offset, length) && UpdateWordSum(buffer, offset, length) == 0;
    r.Data = buffer.copy(offset, length);
    return r;
}

std::optional<Bytes> CpuCodeOf(const BiosImage& image, std::uint32_t p) {
    MemberHeader h;
    if (!ParseMemberHeader(image.View().sub(p, 2 + 255), h)) return std::nullopt;
    std::uint64_t headerEnd = std::uint64_t{p} + h.TotalSize();
    std::uint64_t extent = std::uint64_t{h.HeaderSize} + h.PackedSize + 3;
    // A member that does not lie wholly in the image gives no CPU code.
    if (!image.View().has(p, extent)) return std::nullopt;
    Bytes data;
    if (h.IsStored()) {
        // The data bytes and the byte after them, as the member carries them.
        data = image.View().copy(headerEnd, std::uint64_t{h.PackedSize} + 1);
    } else if (!ExpandArchive(image.View().sub(p, extent), data)) {
        data.clear();  // an unknown method: this member still counts, with nothing in it
    }
    if (data.size() > h.OriginalSize) data.resize(h.OriginalSize);
    return data;
}

std::vector<MicrocodeRecord> MicrocodeRecords(const BiosImage& image, const std::optional<Bytes>& cpuCode,
                                              bool& bridgeTable) {
    std::vector<MicrocodeRecord> records;
    // The 64 KB block of updates in the boot block, found through the table
    // pointer of the layout record. An image without that record has none.
    ByteView view = image.View();
    ByteView block;
    LayoutMarker marker = FindLayoutMarker(image);
    if (marker.Found) {
        std::uint16_t ptr = view.u16or(std::uint64_t{marker.M} + 0x21, 0);
        std::uint64_t u = image.S < 0x50000 ? std::uint64_t{marker.WindowBase} + ptr
                                            : std::uint64_t{image.ImdOffset & 0xF0000} + (ptr & 0xFFF0);
        block = view.sub(u, kBlockSize);
    }
    bridgeTable = marker.Found && IsBridgeUpdate(block, 0);
    if (block.size() && block.u8or(0, 0xFF) != 0xFF) {
        for (std::uint64_t offset = 0; block.has(offset, kRecordSize); offset += kRecordSize) {
            std::uint8_t first = block.u8or(offset, 0);
            if (first == 0 || first == 0xFF) break;
            AddRecord(records, MicrocodeRecord::kBootBlock, block, offset, kRecordSize);
        }
    }
    // The CPU micro code component; a last record shorter than 2048 bytes is not looked at.
    if (cpuCode) {
        ByteView code(*cpuCode);
        for (std::uint64_t offset = 0; code.has(offset, kRecordSize); offset += kRecordSize)
            AddRecord(records, MicrocodeRecord::kComponent, code, offset, kRecordSize);
    }
    // The non-compressed CPU code block at the free address, record by record,
    // each of its own stated size; only the first 64 KB are read.
    if (image.FreeAddressLooked && image.FreeAddress) {
        if (std::optional<std::uint32_t> v = FindFreeAddress(image, false)) {
            std::uint32_t f = *v + image.S;
            std::uint64_t n = FindNcpuSizeAfterFree(image);
            ByteView ncpu = view.sub(f, kBlockSize);
            std::uint64_t offset = 0;
            std::uint32_t len = ncpu.u32or(offset + 32, 0xFFFFFFFF);
            if (len == 0) len = kRecordSize;
            while (len != 0xFFFFFFFF && offset + len <= n && ncpu.has(offset, len)) {
                AddRecord(records, MicrocodeRecord::kNonCompressed, ncpu, offset, len);
                offset += len;
                len = ncpu.u32or(offset + 32, 0xFFFFFFFF);
                if (len == 0) len = kRecordSize;
            }
        }
    }
    MarkSupersededAndDuplicates(records);
    return records;
}

ImageSummary SummarizeImage(const BiosImage& image, const SummaryOptions& options) {
    ImageSummary s;
    ByteView v = image.View();
    s.Name = image.Name;
    s.Size = image.S;
    s.LayoutFound = image.LayoutFound;
    s.Head = ClassifyChainStart(image);
    s.ChainStart = image.ChainStart;

    // The System BIOS row: the module's extent, at least 64 KB.
    std::uint32_t q = image.SystemBiosStart;
    if (image.S < 0x50000) q = image.ChainStart != 0 ? 0 : image.S - 0x20000u;
    MemberSummary& sb = s.SystemBios;
    sb.Index = 0;
    sb.Offset = q;
    sb.ListedOriginal = v.u32or(q + 11ull, 0);
    sb.ListedExtent = v.u32or(q + 7ull, 0) + v.u8or(q, 0) + 4u;
    if (sb.ListedExtent < 0x10000) sb.ListedExtent = 0x10000;
    sb.ListedName = NameAt(v, q + 22ull, v.u8or(q + 21ull, 0));
    sb.Label = "System BIOS";
    if (ChainEntry e = ReadMemberAt(image, q); !e.End) {
        sb.Header = e.Header;
        sb.InsideImage = e.Inside;
        const std::uint8_t size = v.u8or(q, 0);
        sb.HeaderSumOk = v.has(q + 2ull, size) && HeaderSum(v.data() + q + 2, size) == v.u8or(q + 1ull, 0);
    }
    std::uint32_t usedBytes = sb.ListedExtent;
    QuietSink quiet;
    if (options.ExpandAll && sb.InsideImage && sb.Header.OriginalSize <= kMaxExpandedSize) {
        ScopedMessageSink keep(&quiet);
        Bytes data;
        MemberHeader expanded;
        try {
            if (ExpandArchive(v.sub(q, std::uint64_t{sb.Header.HeaderSize} + sb.Header.PackedSize + 3), data, &expanded)) {
                sb.Expanded = true;
                sb.CrcOk = Crc16(ByteView(data)) == expanded.DataCrc;
            }
        } catch (const CodecError&) {
            sb.Expanded = true;
        }
    }

    // The chain: every member whose header starts below AreaEnd - 64 and lies
    // in the image. The first position is always read, as the header rows are.
    const std::int64_t stop = static_cast<std::int64_t>(image.AreaEnd) - 0x40;
    std::uint8_t rowNumber = 0;
    std::uint64_t p = image.ChainStart;
    std::optional<Bytes> cpuCode;
    while (p < image.S) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End) {
            if (rowNumber > 0 && HoldsStrayBytes(image, p)) s.StrayAt = p;
            break;
        }
        const MemberHeader& h = e.Header;
        MemberSummary m;
        m.Index = ++rowNumber;
        m.Offset = static_cast<std::uint32_t>(p);
        m.Header = h;
        m.ListedOriginal = h.OriginalSize;
        m.ListedExtent = h.PackedSize + h.HeaderSize + 3u;
        m.ListedName = h.MemberName;
        m.Label = ListingName(h.TypeWord, h.TypeSuffix);
        m.Kind = KindOf(h.TypeWord);
        if (const SlotFamily* f = FamilyOfType(h.TypeWord)) m.Slot = f->Label(h.TypeWord - f->FirstType);
        m.InsideImage = e.Inside;
        m.HeaderSumOk = v.has(p + 2, h.HeaderSize) && HeaderSum(v.data() + p + 2, h.HeaderSize) == h.HeaderSum;
        usedBytes += m.ListedExtent;

        const bool logo = h.TypeWord == kLogoType || h.TypeWord == kEpaType;
        if (h.TypeWord == kCpuCodeType) {
            // The microcode table reads the last CPU code member, as the listing
            // always did, with the codec's messages and fatal errors.
            if (options.ExpandAll) {
                ScopedMessageSink keep(&quiet);
                try {
                    cpuCode = CpuCodeOf(image, m.Offset);
                } catch (const CodecError&) {
                    cpuCode = Bytes();
                }
            } else {
                try {
                    cpuCode = CpuCodeOf(image, m.Offset);
                } catch (const CodecError& error) {
                    // Fatal for the listing, after this member's row.
                    s.FatalError = error.what();
                    s.FatalAfter = m.Index;
                    s.Members.push_back(std::move(m));
                    break;
                }
            }
        }
        if ((options.ExpandAll || logo) && e.Inside) {
            ScopedMessageSink keep(&quiet);
            Bytes data;
            MemberHeader expanded;
            Bytes copy = v.copy(p, std::uint64_t{h.HeaderSize} + h.PackedSize + 3);
            if (FamilyOfType(h.TypeWord) && copy.size() > 16) {
                copy[15] = copy[16] = 0;  // an ISA ROM's segment stands where the sum does not count it
                copy[1] = HeaderSum(copy.data() + 2, copy[0]);
            }
            try {
                if (h.OriginalSize <= kMaxExpandedSize && ExpandArchive(ByteView(copy), data, &expanded)) {
                    m.Expanded = true;
                    m.CrcOk = Crc16(ByteView(data)) == expanded.DataCrc;
                }
            } catch (const CodecError&) {
                m.Expanded = true;
                m.CrcOk = false;
            }
            if (m.Expanded && m.CrcOk) {
                // Only an option ROM (55h AAh) has a PCI data structure to read.
                if (ByteView(data).matches(0, "\x55\xAA", 2)) {
                    m.Rom = ExamineOptionRom(ByteView(data));
                    m.Pci = PciOf(ByteView(data));
                }
                if (logo) m.Logo = LogoOf(ByteView(data), h.TypeWord);
            }
            if (logo) s.HasLogo = true;
        }
        s.Members.push_back(std::move(m));
        if (static_cast<std::int64_t>(e.Next) >= stop) break;
        p = e.Next;
    }
    const std::uint64_t chainEnd = s.Members.empty()
                                       ? image.ChainStart
                                       : std::uint64_t{s.Members.back().Offset} + s.Members.back().ListedExtent;

    s.NcpuSize = image.NcpuSize;
    if (image.NcpuSize != 0) s.NcpuName = NameAt(v, image.AreaEnd - 16ull, 13);

    // The compressed VGA ROM of the boot block, found through its "*BT-VGA*" block.
    const std::uint32_t base = image.S - 0x20000u;
    const std::uint32_t after = FindBlockSignature(image, base, "*BT-VGA*");
    if (after < kNoSignature) {
        std::uint16_t w0 = v.u16or(std::uint64_t{base} + after - 16 + 8, 0);
        std::uint64_t b = std::uint64_t{image.S - 0x10000u} + w0;
        bool erased = true;
        for (std::uint64_t i = 0; i < 22 && erased; ++i) erased = v.u8or(b + i, 0) == 0xFF;
        // The fixed fields up to NameLength must be there; a member cut by the
        // end of the image gives no row, and so does an empty (erased) area.
        if (v.has(b, 22) && !erased && (v.u32or(b + 11, 0) & 0xFFFF) != 0) {
            MemberSummary bb;
            bb.Offset = static_cast<std::uint32_t>(b);
            bb.ListedOriginal = v.u32or(b + 11, 0);
            bb.ListedExtent = v.u32or(b + 7, 0) + v.u8or(b, 0) + 3u;
            bb.ListedName = NameAt(v, b + 22, v.u8or(b + 21, 0));
            bb.Label = "Compress BT-VGA";
            s.BootVga = std::move(bb);
        }
    }

    s.SpaceTotal = image.ChainStart != 0 ? image.AreaEnd - image.SystemBiosStart : image.AreaEnd + sb.ListedExtent;
    s.SpaceUsed = usedBytes + image.NcpuSize;
    s.SpaceRemain = s.SpaceTotal - s.SpaceUsed;
    // TestBlockSignature(image, base, "*BT-VGA*"), from the search made above.
    const std::uint64_t nextToBtVga = std::uint64_t{base} + (after == kNoSignature ? 0x1E010u : after);
    s.OnBoardVgaNote = TestBlockSignature(image, base, "BtBkVgaRom") ||
                       (v.u8or(nextToBtVga, 0) == 0x55 && v.u8or(nextToBtVga + 1, 0) == 0xAA);

    // The space in fact: erased bytes from the chain's end to the space's limit.
    s.SpaceEnd = std::min<std::uint64_t>(image.SpaceLimit(), image.S);
    if (chainEnd < s.SpaceEnd) {
        s.FreeBytes = s.SpaceEnd - chainEnd;
        // Eight erased bytes at a time where the run goes on; byte by byte
        // where it may end.
        const std::uint8_t* d = image.Data.data();
        std::uint64_t run = 0;
        for (std::uint64_t i = chainEnd; i < s.SpaceEnd;) {
            std::uint64_t word = 0;
            if (s.SpaceEnd - i >= 8) std::memcpy(&word, d + i, 8);
            if (word == ~std::uint64_t{0}) {
                run += 8;
                i += 8;
            } else {
                run = d[i] == 0xFF ? run + 1 : 0;
                ++i;
            }
            s.LargestHole = std::max(s.LargestHole, run);
        }
    }

    s.Microcode = MicrocodeRecords(image, cpuCode, s.BridgeTable);
    if (s.HasLogo || options.ExpandAll) s.Signature = FindLogoSignature(image);

    // The map: the regions in order, the gaps between them outside any.
    std::vector<Region> parts;
    parts.push_back({Region::kSystemBios, "System BIOS", sb.Offset, sb.ListedExtent});
    for (const MemberSummary& m : s.Members)
        parts.push_back({Region::kMember, Trimmed(m.Label), m.Offset, m.ListedExtent});
    if (chainEnd < s.SpaceEnd) parts.push_back({Region::kFree, "free", chainEnd, s.SpaceEnd - chainEnd});
    if (image.NcpuSize && image.SpaceLimit() < image.AreaEnd)
        parts.push_back({Region::kNcpu, "NCPU block", image.SpaceLimit(), image.AreaEnd - image.SpaceLimit()});
    if (image.AreaEnd < image.S) parts.push_back({Region::kBootBlock, "boot block", image.AreaEnd, image.S - image.AreaEnd});
    std::stable_sort(parts.begin(), parts.end(), [](const Region& a, const Region& b) { return a.Offset < b.Offset; });
    std::uint64_t at = 0;
    for (Region r : parts) {
        std::uint64_t end = std::min<std::uint64_t>(r.Offset + r.Size, image.S);
        if (end <= at) continue;  // wholly behind what is already mapped (a hostile chain)
        if (r.Offset > at) s.Regions.push_back({Region::kOutside, "outside", at, r.Offset - at});
        r.Offset = std::max(r.Offset, at);
        r.Size = end - r.Offset;
        s.Regions.push_back(r);
        at = end;
    }
    if (at < image.S) s.Regions.push_back({Region::kOutside, "outside", at, image.S - at});
    return s;
}

}  // namespace modfuse
