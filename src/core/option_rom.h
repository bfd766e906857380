// What an option ROM says about itself: the length its header declares, its
// own byte sum, the PCI data structure ("PCIR") and the Plug and Play
// expansion header ("$PnP"). Every field is read through bounds checks; a
// structure that does not lie wholly inside the ROM counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace modfuse {

struct PciDataStructure {
    std::uint32_t Offset = 0;   // of "PCIR" within the ROM
    std::uint16_t Vendor = 0, Device = 0;
    std::uint8_t BaseClass = 0, SubClass = 0, Interface = 0;
    std::uint16_t ImageLength = 0;  // in units of 512 bytes
    std::uint16_t Revision = 0;     // of the code and data
    std::uint8_t CodeType = 0;      // 0: x86 code for the PC's own firmware
    bool LastImage = false;
};

struct PnpHeader {
    std::uint32_t Offset = 0;  // of "$PnP" within the ROM
    std::optional<std::string> Manufacturer, Product;
};

struct OptionRomInfo {
    bool Signature = false;           // bytes 0 and 1 are 55h AAh
    std::uint32_t DeclaredLength = 0; // byte 2 x 512
    std::uint64_t Held = 0;           // the bytes at hand
    bool Complete = false;            // all the declared bytes are at hand
    std::uint8_t Sum = 0;             // 8-bit sum of the declared bytes (of those at hand when cut short)
    bool ChecksumOk = false;          // complete and summing to 0
    std::optional<PciDataStructure> Pci;
    std::optional<PnpHeader> Pnp;
};

// Reads what the bytes of an option ROM say. Without the 55h AAh signature
// only `Signature` (false) and `Held` are set.
OptionRomInfo ExamineOptionRom(ByteView rom);

// Sets the last byte of the declared length so that the declared bytes sum
// to 0. False (nothing changed) when the ROM declares no length or holds
// fewer bytes than it declares; `changedAt` is the offset of the byte.
bool FixOptionRomChecksum(Bytes& rom, std::uint32_t& changedAt);

}  // namespace modfuse
