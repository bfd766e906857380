// An image whose chain holds the real option-ROM members of tests/data/lh5,
// each exactly as it lay in the image it was taken from.
#pragma once

#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/image_builder.h"
#include "support/run_binary.h"

namespace modfuse::testing {

// The members that hold option ROMs, under their own type words.
inline const std::vector<std::string>& RealRomMembers() {
    static const std::vector<std::string> names = {
        "v07_4004_scsi_rom_44k", "v08_4086_scsi_rom_46k", "v10_4008_ide_pci_rom",  "v12_4011_netboot_rom_57k",
        "v14_4080_vga_rom_32k",  "v15_4080_vga_rom_48k",  "v16_4086_ata_raid_rom", "v17_4086_scsi_rom_16k",
        "v18_4087_scsi_rom_16k", "v19_0800_scsi_rom_32k", "v20_1000_scsi_rom_16k", "v21_7000_vga_rom_shared",
        "v01_4001_cpucode_4k"};
    return names;
}

// A 512 KB image of the large layout with those members from 0x10000.
inline Bytes RealModulesImage() {
    ImageBuilder b(0x80000);
    b.Layout(0x70010, {.w8 = 0x7001, .w12 = 0xE000});
    b.SystemBios(0, 0x8000);
    std::vector<Bytes> members;
    for (const std::string& name : RealRomMembers()) members.push_back(FileBytes(DataPath("lh5/" + name + ".lzh")));
    b.Chain(0x10000, members);
    return b.bytes();
}

}  // namespace modfuse::testing
