// Add, release and extract with fixed payloads on the sample writer's image
// (or on the large-layout base) after edits, then the closing updates,
// through the engine's session in memory. The input is four selector bytes
// and the edits (fuzz_support.h).
#include <cstring>
#include <string>

#include "engine/session.h"
#include "fuzz_support.h"
#include "payload/standard_bmp.h"
#include "support/image_builder.h"

namespace {

using namespace modfuse;

// Kinds tried, chosen by the second byte: families, ordinary kinds and the
// special placements.
const char* const kKeywords[] = {"/vga",  "/pci",  "/isa",        "/logo",       "/cpucode", "/epa",
                                 "/group", "/NoCompress", "/NC_CPUCODE", "/oem0",     "/other", "/btvga",
                                 "/mib",  "/OSB_BMP", "/acpi"};
constexpr const char kSlots[] = "123456ABCDEFGH";

struct Payloads {
    Bytes Rom, Archive, Cpu, Picture, Text;
};

const Payloads& Fixed() {
    static const Payloads p = [] {
        Payloads p;
        p.Rom.assign(2048, 0);
        p.Rom[0] = 0x55;
        p.Rom[1] = 0xAA;
        p.Rom[2] = 4;
        p.Rom[0x18] = 0x40;
        std::memcpy(p.Rom.data() + 0x40, "PCIR", 4);
        std::uint8_t sum = 0;
        for (std::uint8_t b : p.Rom) sum = static_cast<std::uint8_t>(sum + b);
        p.Rom[100] = static_cast<std::uint8_t>(-sum);
        p.Archive = testing::StoredMember("payload.rom", 0x4080, p.Rom, 0, true);
        p.Cpu.assign(4096, 0x11);
        Pixels16 pixels = MakePixels16(32, 14, 1);
        for (int x = 0; x < 32; ++x) pixels.At(x, x % 14) = static_cast<std::uint8_t>(x % 16);
        p.Picture = StandardColourBmp(pixels);
        const char text[] = "A short document\n\twith a tab\n";
        p.Text.assign(text, text + sizeof text - 1);
        return p;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Setup();
    if (size < 4) return 0;
    const Payloads& payloads = Fixed();
    // data[0]: the operation (bits 6-7), force, the palette and form
    // answers, the /other type; data[1]: the kind; data[2]: the slot and,
    // in bit 7, the base image; data[3]: the group and, in bit 7, whether
    // the candidates are listed first (as the page does before a release).
    const std::string keyword = kKeywords[data[1] % (sizeof kKeywords / sizeof kKeywords[0])];
    static Bytes image;
    fuzz::ApplyEdits(data + 4, size - 4, fuzz::Base(data[2] >> 7), image);
    Session session;
    std::string message;
    if (!session.Open(image, "fuzz.bin", message)) return 0;

    SessionChoices choices;
    choices.Slot = std::string(1, kSlots[(data[2] & 0x7F) % (sizeof kSlots - 1)]);
    choices.Force = data[0] & 0x20;
    if (data[0] & 0x10) choices.StandardPalette = (data[0] & 0x08) != 0;
    if (data[0] & 0x04) choices.CellEpa = (data[0] & 0x02) != 0;
    choices.TypeText = (data[0] & 0x01) ? "4027:0" : "40A2:0";
    choices.Group = (data[3] & 0x7F) % 28;

    if (data[3] & 0x80) (void)session.Candidates(keyword);
    Bytes out;
    switch (data[0] >> 6) {
        case 0:
            session.Release(keyword, choices);
            break;
        case 1:
            session.Extract(keyword, out, choices);
            break;
        default: {
            const bool picture = keyword == "/logo" || keyword == "/epa" || keyword == "/OSB_BMP";
            if (keyword == "/NC_CPUCODE" || keyword == "/cpucode") session.Add(keyword, ByteView(payloads.Cpu), "NCPUCODE.BIN", choices);
            else if (keyword == "/mib") session.Add(keyword, ByteView(payloads.Text), "doc.txt", choices);
            else if (picture) session.Add(keyword, ByteView(payloads.Picture), "logo.bmp", choices);
            else if (data[0] & 0x40) session.Add(keyword, ByteView(payloads.Archive), "payload.lzh", choices);
            else session.Add(keyword, ByteView(payloads.Rom), "payload.rom", choices);
            break;
        }
    }
    session.Close();
    fuzz::DrainOutput();
    return 0;
}
