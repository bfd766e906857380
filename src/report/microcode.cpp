#include "report/microcode.h"

#include <string>

#include "lzh/archive.h"
#include "platform/console.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kRecordSize = 2048;
constexpr std::uint32_t kBlockSize = 0x10000;

// What the listing's walk expanded for this pass's table: the CPU micro code
// component, cut to its original length.
struct CpuCode {
    bool Present = false;
    Bytes Data;
};
CpuCode g_cpuCode;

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
// Zero-filled padding meets that test too (0 = 0); it is no update and gives
// no entry.
bool IsBridgeUpdate(ByteView buffer, std::uint64_t offset) {
    std::uint32_t sum;
    if (!WordSum(buffer, offset + 64, 1856 - 64, sum)) return false;
    std::uint32_t stored;
    if (!buffer.u32(offset + 12, stored) || stored != sum) return false;
    for (std::uint64_t i = 0; i < 1856; ++i)
        if (buffer.u8or(offset + i, 0) != 0) return true;
    return false;
}

}  // namespace

int PrintRecord(ByteView buffer, std::uint64_t offset, int column, std::uint32_t length) {
    if (IsProcessorUpdate(buffer, offset, length)) {
        std::uint32_t revision = buffer.u32or(offset + 4, 0);
        std::uint32_t signature = buffer.u32or(offset + 12, 0);
        OutText(PackageName(buffer.u8or(offset + 24, 0), buffer.u8or(offset + 13, 0)));
        Out(" %02X   %04X", revision & 0xFF, signature & 0xFFFF);
        MoveToColumn(column);
        if (column <= 62) {
            OutText("|  ");
            column += 21;
        } else {
            OutText("\n");
            column = 18;
        }
    }
    if (IsBridgeUpdate(buffer, offset)) {
        Out("%08X", buffer.u32or(offset + 16, 0));
        Out(" %08X", buffer.u32or(offset + 20, 0));
        Out("      %04X", buffer.u32or(offset + 4, 0));
        Out("     %04X", buffer.u32or(offset + 24, 0));
        MoveToColumn(column);
        if (column <= 41) {
            OutText("| ");
            column += 40;
        } else {
            OutText("\n");
            column = 40;
        }
    }
    return column;
}

void ExtractCpuCode(const BiosImage& image, std::uint32_t p) {
    MemberHeader h;
    if (!ParseMemberHeader(image.View().sub(p, 2 + 255), h)) return;
    std::uint64_t headerEnd = std::uint64_t{p} + h.TotalSize();
    std::uint64_t extent = std::uint64_t{h.HeaderSize} + h.PackedSize + 3;
    // A member that does not lie wholly in the image gives no CPU code.
    if (!image.View().has(p, extent)) return;

    Bytes data;
    if (h.IsStored()) {
        // The data bytes and the byte after them, as the member carries them.
        data = image.View().copy(headerEnd, std::uint64_t{h.PackedSize} + 1);
    } else if (!ExpandArchive(image.View().sub(p, extent), data)) {
        data.clear();  // an unknown method: this member still counts, with nothing in it
    }
    if (data.size() > h.OriginalSize) data.resize(h.OriginalSize);
    g_cpuCode = {true, std::move(data)};
}

void PrintMicrocodeTable(BiosImage& image, DriverState&) {
    OutText("\n                          ** Micro Code Information **\n");

    // The 64 KB block of updates in the boot block, found through the table
    // pointer of the layout record. An image without that record has none.
    ByteView image_view = image.View();
    ByteView block;
    LayoutMarker marker = FindLayoutMarker(image);
    if (marker.Found) {
        std::uint16_t ptr = image_view.u16or(std::uint64_t{marker.M} + 0x21, 0);
        std::uint64_t u = image.S < 0x50000 ? std::uint64_t{marker.WindowBase} + ptr
                                            : std::uint64_t{image.ImdOffset & 0xF0000} + (ptr & 0xFFF0);
        block = image_view.sub(u, kBlockSize);
    }

    int column;
    if (marker.Found && IsBridgeUpdate(block, 0)) {
        OutText("    Bridge ID                          |     Bridge ID                         \n");
        OutText(" North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n");
        OutText("---------------------------------------+----------------------------------------");
        column = 40;
    } else {
        OutText("Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n");
        OutText("------------------+--------------------+--------------------+-------------------");
        column = 18;
    }

    if (block.size() && block.u8or(0, 0xFF) != 0xFF) {
        for (std::uint64_t offset = 0; block.has(offset, kRecordSize); offset += kRecordSize) {
            std::uint8_t first = block.u8or(offset, 0);
            if (first == 0 || first == 0xFF) break;
            column = PrintRecord(block, offset, column, kRecordSize);
        }
    }

    // The CPU micro code component expanded during the listing's walk. A last
    // record shorter than 2048 bytes is not shown.
    if (g_cpuCode.Present) {
        ByteView code(g_cpuCode.Data);
        for (std::uint64_t offset = 0; code.has(offset, kRecordSize); offset += kRecordSize)
            column = PrintRecord(code, offset, column, kRecordSize);
        g_cpuCode = {};
    }

    // The non-compressed CPU code block at the free address, record by record,
    // each of its own stated size; only the first 64 KB are read.
    if (image.FreeAddressLooked && image.FreeAddress) {
        if (std::optional<std::uint32_t> v = FindFreeAddress(image, false)) {
            std::uint32_t f = *v + image.S;
            std::uint64_t n = FindNcpuSizeAfterFree(image);
            ByteView ncpu = image_view.sub(f, kBlockSize);
            std::uint64_t offset = 0;
            std::uint32_t len = ncpu.u32or(offset + 32, 0xFFFFFFFF);
            if (len == 0) len = kRecordSize;
            while (len != 0xFFFFFFFF && offset + len <= n && ncpu.has(offset, len)) {
                column = PrintRecord(ncpu, offset, column, len);
                offset += len;
                len = ncpu.u32or(offset + 32, 0xFFFFFFFF);
                if (len == 0) len = kRecordSize;
            }
        }
    }
}

}  // namespace modfuse
