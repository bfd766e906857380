#include "core/option_rom.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kUnit = 512;
constexpr std::size_t kPciFieldsEnd = 0x18;   // the PCI data structure's fixed fields
constexpr std::size_t kPnpFieldsEnd = 0x20;   // the expansion header's fixed fields
constexpr std::size_t kLongestString = 80;    // the most of a PnP string that is taken

std::uint8_t SumOf(ByteView bytes) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) sum = static_cast<std::uint8_t>(sum + bytes.data()[i]);
    return sum;
}

std::optional<PciDataStructure> ReadPci(ByteView rom) {
    std::uint16_t at;
    if (!rom.u16(0x18, at) || !rom.matches(at, "PCIR", 4) || !rom.has(at, kPciFieldsEnd)) return std::nullopt;
    PciDataStructure p;
    p.Offset = at;
    p.Vendor = rom.u16or(at + 0x04ull, 0);
    p.Device = rom.u16or(at + 0x06ull, 0);
    p.Interface = rom.u8or(at + 0x0Dull, 0);
    p.SubClass = rom.u8or(at + 0x0Eull, 0);
    p.BaseClass = rom.u8or(at + 0x0Full, 0);
    p.ImageLength = rom.u16or(at + 0x10ull, 0);
    p.Revision = rom.u16or(at + 0x12ull, 0);
    p.CodeType = rom.u8or(at + 0x14ull, 0);
    p.LastImage = (rom.u8or(at + 0x15ull, 0) & 0x80) != 0;
    return p;
}

// A zero-terminated text at a ROM offset: printable characters only, cut at
// a sane length; nothing for offset 0 or an offset outside the ROM.
std::optional<std::string> StringAt(ByteView rom, std::uint16_t at) {
    if (at == 0 || at >= rom.size()) return std::nullopt;
    std::string text;
    for (std::uint64_t i = at; i < rom.size() && text.size() < kLongestString; ++i) {
        const std::uint8_t c = rom.data()[i];
        if (c == 0) break;
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<PnpHeader> ReadPnp(ByteView rom) {
    std::uint16_t at;
    if (!rom.u16(0x1A, at) || !rom.matches(at, "$PnP", 4) || !rom.has(at, kPnpFieldsEnd)) return std::nullopt;
    PnpHeader h;
    h.Offset = at;
    h.Manufacturer = StringAt(rom, rom.u16or(at + 0x0Eull, 0));
    h.Product = StringAt(rom, rom.u16or(at + 0x10ull, 0));
    return h;
}

}  // namespace

OptionRomInfo ExamineOptionRom(ByteView rom) {
    OptionRomInfo info;
    info.Held = rom.size();
    info.Signature = rom.matches(0, "\x55\xAA", 2);
    if (!info.Signature) return info;
    info.DeclaredLength = static_cast<std::uint32_t>(rom.u8or(2, 0)) * kUnit;
    info.Complete = rom.has(0, info.DeclaredLength);
    info.Sum = SumOf(rom.sub(0, info.DeclaredLength));
    info.ChecksumOk = info.Complete && info.DeclaredLength > 0 && info.Sum == 0;
    // The structures of the first image, wherever its pointers lead inside the bytes at hand.
    info.Pci = ReadPci(rom);
    info.Pnp = ReadPnp(rom);
    return info;
}

bool FixOptionRomChecksum(Bytes& rom, std::uint32_t& changedAt) {
    const OptionRomInfo info = ExamineOptionRom(ByteView(rom));
    if (!info.Signature || info.DeclaredLength == 0 || !info.Complete) return false;
    changedAt = info.DeclaredLength - 1;
    rom[changedAt] = static_cast<std::uint8_t>(rom[changedAt] - info.Sum);
    return true;
}

}  // namespace modfuse
