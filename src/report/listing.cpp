/*
 * Prints the component table of a BIOS image, with its totals and closing notes. ListComponents
 * drives the output in a fixed order: the System BIOS row, the members of the chain, the
 * uncompressed CPU code, the boot block VGA row, the totals, and then the microcode table and the
 * logo summary. The walk along the chain also hands CPU code members to ExtractCpuCode, so it has
 * to run before PrintMicrocodeTable. PrintLogoSummary walks the chain a second time because it
 * expands the logo members to describe them.
 */
#include "report/listing.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/catalogue.h"
#include "payload/epa_cell.h"
#include "payload/logo_signature.h"
#include "platform/console.h"
#include "report/microcode.h"
#include "report/names.h"

namespace modfuse {
namespace {

// Size pairs vary in width, so the fields after them are placed by column and not by padding.
constexpr int kExtentColumn = 40;
constexpr int kFileNameColumn = 56;

double Kilobytes(std::uint32_t value) { return static_cast<double>(value) / 1024.0; }

// "  1A029h(104.04K)" in the Original-Size column, "1A029h(104.04K)" in the
// Compressed-Size column.
void PrintSizePair(const char* lead, std::uint32_t value) {
    // The low 16 bits keep their leading zeros, so small values still show five digits: 0x800
    // gives 00800h(2.00K).
    Out("%s%01X%04Xh(%.2fK)", lead, value >> 16, value & 0xFFFF, Kilobytes(value));
}

// The caller has already printed the number and the item name; the row is finished here, with its
// line end.
void PrintRowTail(std::uint32_t original, std::uint32_t extent, std::string_view name) {
    PrintSizePair("  ", original);
    MoveToColumn(kExtentColumn);
    PrintSizePair("", extent);
    MoveToColumn(kFileNameColumn);
    OutText(PrintableName(name));
    OutText("\n");
}

// The string takes its length from the view and not from count, and it owns its copy of the bytes.
std::string NameAt(ByteView v, std::uint64_t at, std::uint64_t count) {
    ByteView s = v.sub(at, count);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The System BIOS row; gives the module's extent, at least 64 KB.
std::uint32_t PrintSystemBiosRow(const BiosImage& image) {
    // Images under 0x50000 bytes do not use SystemBiosStart: the module is read at 0 when there is
    // a chain, otherwise 128 KB below the end, which is 0x20000 in a 256 KB image.
    std::uint32_t q = image.SystemBiosStart;
    if (image.S < 0x50000) q = image.ChainStart != 0 ? 0 : image.S - 0x20000u;
    ByteView v = image.View();
    std::uint32_t original = v.u32or(q + 11ull, 0);
    // Packed size at 7, header size at 0. A packed size of 0xF000 with a header size of 0x24 gives
    // 0xF028, which the next line raises to 0x10000; the raised value also goes into the totals.
    std::uint32_t extent = v.u32or(q + 7ull, 0) + v.u8or(q, 0) + 4u;
    if (extent < 0x10000) extent = 0x10000;
    Out(" %2d. ", 0);
    OutText("System BIOS     ");
    PrintRowTail(original, extent, NameAt(v, q + 22ull, v.u8or(q + 21ull, 0)));
    return extent;
}

// The compressed VGA ROM of the boot block, found through its "*BT-VGA*" block.
void PrintBootVgaRow(const BiosImage& image) {
    const std::uint32_t base = image.S - 0x20000u;
    std::uint32_t after = FindBlockSignature(image, base, "*BT-VGA*");
    if (after >= kNoSignature) return;
    ByteView v = image.View();
    // The word 8 bytes before the found position is an offset into the last 64 KB of the image:
    // with S = 0x40000 and a word of 0x8000 the member is at 0x38000.
    std::uint16_t w0 = v.u16or(std::uint64_t{base} + after - 16 + 8, 0);
    std::uint64_t b = std::uint64_t{image.S - 0x10000u} + w0;
    // The fixed fields up to NameLength must be there; a member cut by the
    // end of the image gives no row, and so does an empty (erased) area.
    if (!v.has(b, 22)) return;
    bool erased = true;
    for (std::uint64_t i = 0; i < 22 && erased; ++i) erased = v.u8or(b + i, 0) == 0xFF;
    if (erased) return;
    std::uint32_t original = v.u32or(b + 11, 0);
    if ((original & 0xFFFF) == 0) return;
    std::uint32_t extent = v.u32or(b + 7, 0) + v.u8or(b, 0) + 3u;
    OutText("(BB) ");
    OutText("Compress BT-VGA ");
    PrintRowTail(original, extent, NameAt(v, b + 22, v.u8or(b + 21, 0)));
}

// The logo members and the signature that new logos get: what the boards of
// this image check and draw. Only for images that hold a logo or an EPA picture.
void PrintLogoSummary(const BiosImage& image) {
    // Rows are collected first, because the signature line is printed above them and only when
    // there is at least one.
    std::string rows;
    std::uint64_t p = image.ChainStart;
    int number = 0;
    while (p < image.S) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End || !e.Inside) break;
        // Counts members of all types, so a logo that is third in the chain has number 3 here and
        // in the table above.
        ++number;
        const std::uint16_t t = e.Header.TypeWord;
        if (t == 0x4000 || t == 0x4002) {
            std::string form = "not expanded";
            if (std::optional<Bytes> data = ExpandChainMember(image, static_cast<std::uint32_t>(p), e)) {
                CellPicture cells;
                // Only type 0x4002 is tried as character cells. If that fails it is tested as a
                // bitmap, just like 0x4000, and data that fits neither reads "another form".
                if (t == 0x4002 && ParseCellPicture(ByteView(*data), cells)) {
                    char text[48];
                    std::snprintf(text, sizeof text, "character cells, %d x %d", cells.Columns, cells.Rows);
                    form = text;
                } else if (std::optional<LogoBitmapLayout> layout = ReadLogoBitmapLayout(ByteView(*data))) {
                    char text[96];
                    std::snprintf(text, sizeof text, "bitmap, %u x %u, %u colours, signature %02X %02X %02X %02X",
                                  layout->Width, layout->Height, layout->Colours(), (*data)[0], (*data)[1], (*data)[2],
                                  (*data)[3]);
                    form = text;
                } else {
                    form = "another form";
                }
            }
            char lead[32];
            std::snprintf(lead, sizeof lead, " %d. %s: ", number, t == 0x4000 ? "LOGO BitMap" : "EPA LOGO");
            rows.append(lead).append(form).append("\n");
        }
        p = e.Next;
    }
    if (rows.empty()) return;
    const LogoSignature sig = FindLogoSignature(image);
    const char* from = sig.From == LogoSignature::kLogoMember   ? "from a logo member"
                       : sig.From == LogoSignature::kSystemBios ? "checked by the System BIOS module"
                                                                : "none found, new logos get TVBM";
    Out("\n Logo signature: %02X %02X %02X %02X (%s)\n", sig.Bytes[0], sig.Bytes[1], sig.Bytes[2], sig.Bytes[3], from);
    OutText(rows);
}

void PrintTotal(const char* label, std::uint32_t value) {
    Out("%s%1X%04Xh(%.2fK)\n", label, value >> 16, value & 0xFFFF, Kilobytes(value));
}

}  // namespace

// Needs the layout fields of image to be filled in already. The name shown is the one from the
// command line state, or the image's own when that is empty.
void ListComponents(BiosImage& image, DriverState& state) {
    const std::string& imageName = state.ImageName.empty() ? image.Name : state.ImageName;
    Out("\n              ******** %12s BIOS component ********\n\n", imageName.c_str());
    OutText(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    OutText(std::string(80, '='));

    const std::uint32_t systemBiosExtent = PrintSystemBiosRow(image);
    std::uint32_t usedBytes = systemBiosExtent;

    // The chain: every member whose header starts below AreaEnd - 64 and lies
    // in the image. The first position is always read, as the header rows are.
    const std::int64_t stop = static_cast<std::int64_t>(image.AreaEnd) - 0x40;
    std::uint8_t rowNumber = 0;
    std::uint64_t p = image.ChainStart;
    bool stray = false;
    while (p < image.S) {
        ChainEntry e = ReadMemberAt(image, static_cast<std::uint32_t>(p));
        if (e.End) {
            // Stray bytes are looked for only after at least one row. The break leaves p at the
            // end of the chain, and the note at the bottom prints that address.
            stray = rowNumber > 0 && HoldsStrayBytes(image, p);
            break;
        }
        const MemberHeader& h = e.Header;
        ++rowNumber;
        Out(" %2d. ", rowNumber);
        OutText(ListingName(h.TypeWord, h.TypeSuffix));
        // HeaderSize leaves out the first two header bytes, and one byte follows the data, hence
        // 3: a header size of 33 with 0x100 packed bytes takes 292.
        std::uint32_t extent = h.PackedSize + h.HeaderSize + 3u;
        usedBytes += extent;
        PrintRowTail(h.OriginalSize, extent, h.MemberName);
        if (h.TypeWord == 0x4001) ExtractCpuCode(image, static_cast<std::uint32_t>(p));
        // Tested after the row is printed, so the first member is listed wherever it ends. The
        // comparison is signed: an AreaEnd below 0x40 gives a negative stop, not a huge one.
        if (static_cast<std::int64_t>(e.Next) >= stop) break;
        p = e.Next;
    }

    // This block is not compressed, so one size fills both columns.
    if (image.NcpuSize != 0) {
        ByteView v = image.View();
        OutText("(SP) NCPUCODE        ");
        PrintRowTail(image.NcpuSize, image.NcpuSize, NameAt(v, image.AreaEnd - 16ull, 13));
    }

    PrintBootVgaRow(image);

    // With SystemBiosStart 0 and AreaEnd 0x2E000 the space is 184.00K. Without a chain the System
    // BIOS extent is added here and is also part of the used bytes, so it cancels out in the
    // remainder.
    std::uint32_t space = image.ChainStart != 0 ? image.AreaEnd - image.SystemBiosStart
                                                : image.AreaEnd + systemBiosExtent;
    // The boot block VGA row is not counted; PrintBootVgaRow gives no size back.
    std::uint32_t used = usedBytes + image.NcpuSize;
    std::uint32_t remain = space - used;
    PrintTotal("\n  Total compress code space  = ", space);
    PrintTotal("  Total compressed code size = ", used);
    PrintTotal("  Remain compress code space = ", remain);

    const std::uint32_t base = image.S - 0x20000u;
    // Either signature is enough, so the note can appear even when PrintBootVgaRow printed no row.
    if (TestBlockSignature(image, base, "BtBkVgaRom") || TestBlockSignature(image, base, "*BT-VGA*")) {
        OutText("\n ****** On Board VGA ROM In BootBlock ******\n");
    }

    PrintMicrocodeTable(image, state);
    PrintLogoSummary(image);

    if (stray) {
        Con("Note: %s holds bytes at %05Xh, after its last component, that are neither a component nor the end "
            "of the chain; the chain is taken to end there\n",
            imageName.c_str(), static_cast<unsigned>(p));
    }
    if (!image.LayoutFound) {
        Con("Note: the layout record (*BBSS*) of %s was not found; the sizes above are estimates\n",
            imageName.c_str());
    }
}

}  // namespace modfuse
