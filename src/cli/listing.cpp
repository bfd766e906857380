/*
 * Prints the /D listing from a finished summary: a numbered row per component, extra rows for the
 * NCPU block and the boot-block VGA ROM, the space totals, the microcode table, the logo summary
 * and the closing notes. Rows are written piece by piece on the current line, so a row's number
 * and label must be out before PrintRowTail adds the sizes and the name. ListComponents makes the
 * summary and picks the name for the title.
 */
#include "cli/listing.h"

#include <string>

#include "core/catalogue.h"
#include "lzh/codec_error.h"
#include "platform/console.h"
#include "cli/microcode.h"
#include "core/names.h"

namespace modfuse {
namespace {

// The columns leave room for the usual sizes: after 21 characters of number and label, "
// 1A029h(104.04K)" takes 17 and ends at 38, before 40.
constexpr int kExtentColumn = 40;
constexpr int kFileNameColumn = 56;

double Kilobytes(std::uint32_t value) { return static_cast<double>(value) / 1024.0; }

// "  1A029h(104.04K)" in the Original-Size column, "1A029h(104.04K)" in the
// Compressed-Size column.
void PrintSizePair(const char* lead, std::uint32_t value) {
    // The value is printed in two halves, which gives at least five hex digits: 1A029h as "1" and
    // "A029", 200h as "0" and "0200".
    Out("%s%01X%04Xh(%.2fK)", lead, value >> 16, value & 0xFFFF, Kilobytes(value));
}

void PrintRowTail(std::uint32_t original, std::uint32_t extent, std::string_view name) {
    PrintSizePair("  ", original);
    MoveToColumn(kExtentColumn);
    PrintSizePair("", extent);
    MoveToColumn(kFileNameColumn);
    OutText(PrintableName(name));
    OutText("\n");
}

void PrintTotal(const char* label, std::uint32_t value) {
    Out("%s%1X%04Xh(%.2fK)\n", label, value >> 16, value & 0xFFFF, Kilobytes(value));
}

// The logo members and the signature that new logos get: what the boards of
// this image check and draw. Only for images that hold a logo or an EPA picture.
// Lines the legacy listing did not print: written whole.
void PrintLogoSummary(const ImageSummary& s) {
    if (!s.HasLogo) return;
    const LogoSignature& sig = s.Signature;
    const char* from = sig.From == LogoSignature::kLogoMember   ? "from a logo member"
                       : sig.From == LogoSignature::kSystemBios ? "checked by the System BIOS module"
                                                                : "none found, new logos get TVBM";
    OutWhole("\n Logo signature: %02X %02X %02X %02X (%s)\n", sig.Bytes[0], sig.Bytes[1], sig.Bytes[2], sig.Bytes[3], from);
    for (const MemberSummary& m : s.Members) {
        const std::uint16_t t = m.Header.TypeWord;
        // Only these two member types are described; the others are passed over.
        if (t != 0x4000 && t != 0x4002) continue;
        OutWhole(" %d. %s: ", m.Index, t == 0x4000 ? "LOGO BitMap" : "EPA LOGO");
        // Tested before the logo data, so a member whose CRC fails gets the same words as one that
        // was not expanded.
        if (!m.Expanded || !m.CrcOk) {
            OutRaw("not expanded\n");
        } else if (!m.Logo) {
            OutRaw("another form\n");
        } else if (m.Logo->Cells) {
            OutWhole("character cells, %u x %u\n", m.Logo->Width / 8, m.Logo->Height / 14);
        } else {
            // This is the signature found in the member itself, which may differ from the one in
            // the heading line above.
            const auto& g = m.Logo->Signature;
            OutWhole("bitmap, %u x %u, %u colours, signature %02X %02X %02X %02X\n", m.Logo->Width, m.Logo->Height,
                m.Logo->Colours, g[0], g[1], g[2], g[3]);
        }
    }
}

}  // namespace

void PrintListing(const ImageSummary& s, const std::string& imageName) {
    Out("\n              ******** %12s BIOS component ********\n\n", imageName.c_str());
    OutText(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    OutText(std::string(80, '='));

    Out(" %2d. ", 0);
    // The label is padded to 16 characters by hand, as the tail starts wherever the label ends.
    OutText("System BIOS     ");
    PrintRowTail(s.SystemBios.ListedOriginal, s.SystemBios.ListedExtent, s.SystemBios.ListedName);
    for (const MemberSummary& m : s.Members) {
        // Only the low byte of the index is shown, so member 256 would print as 0.
        Out(" %2d. ", static_cast<int>(static_cast<std::uint8_t>(m.Index)));
        OutText(m.Label);
        PrintRowTail(m.ListedOriginal, m.ListedExtent, m.ListedName);
        // The member's own row is printed first; then the error ends the listing, and the
        // remaining rows, totals and tables do not appear.
        if (s.FatalError && m.Index == s.FatalAfter) ThrowCodecError(*s.FatalError);
    }
    if (s.NcpuSize != 0) {
        OutText("(SP) NCPUCODE        ");
        // The block is stored uncompressed, so one size fills both columns.
        PrintRowTail(s.NcpuSize, s.NcpuSize, s.NcpuName);
    }
    if (s.BootVga) {
        OutText("(BB) ");
        OutText("Compress BT-VGA ");
        PrintRowTail(s.BootVga->ListedOriginal, s.BootVga->ListedExtent, s.BootVga->ListedName);
    }

    PrintTotal("\n  Total compress code space  = ", s.SpaceTotal);
    PrintTotal("  Total compressed code size = ", s.SpaceUsed);
    PrintTotal("  Remain compress code space = ", s.SpaceRemain);
    if (s.OnBoardVgaNote) OutText("\n ****** On Board VGA ROM In BootBlock ******\n");

    PrintMicrocodeTable(s);
    PrintLogoSummary(s);

    if (s.StrayAt) {
        Con("Note: %s holds bytes at %05Xh, after its last component, that are neither a component nor the end "
            "of the chain; the chain is taken to end there\n",
            imageName.c_str(), static_cast<unsigned>(*s.StrayAt));
    }
    if (!s.LayoutFound) {
        Con("Note: the layout record (*BBSS*) of %s was not found; the sizes above are estimates\n",
            imageName.c_str());
    }
}

void ListComponents(BiosImage& image, DriverState& state) {
    // The name from the command line comes first; the image's own name is used only when that is
    // empty.
    const std::string& imageName = state.ImageName.empty() ? image.Name : state.ImageName;
    PrintListing(SummarizeImage(image), imageName);
}

}  // namespace modfuse
