/*
 * Puts a VGA ROM into the last 128 KB of the image. AddBootVga checks the ROM's first bytes, then
 * lets a block signature decide the storage: raw behind the first one, or packed as an archive
 * between two offsets held by the second. Each path checks the room before PlaceAndFill writes, so
 * a ROM that does not fit leaves the image data as it was and is recorded as a failure in the run
 * state.
 */
#include "image/boot_vga.h"

#include <algorithm>

#include "lzh/archive.h"
#include "platform/messages.h"
#include "platform/files.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kSearchWindow = 0x20000;

void NotEnoughSpace(const BiosImage& image, RunState& state) {
    Warn("%s have not enough space for adding ROM.", image.Name.c_str());
    Warn("\n");
    Report("\n");
    state.RecordFailure(state.OptionIndex);
}

// Writes `bytes` at `offset` and fills with 0xFF from their end up to `end`;
// nothing outside the image is touched.
void PlaceAndFill(BiosImage& image, std::uint32_t offset, ByteView bytes, std::uint32_t end) {
    const std::uint32_t size = static_cast<std::uint32_t>(image.Data.size());
    end = std::min(end, size);
    for (std::uint32_t i = 0; offset + i < end; ++i) {
        image.Data[offset + i] = i < bytes.size() ? bytes.data()[i] : 0xFF;
    }
    image.Changed = true;
}

}  // namespace

void AddBootVga(BiosImage& image, RunState& state, const std::string& romFileName, ByteView romBytes) {
    state.WorkedWithPayload = true;
    const Bytes rom(romBytes.data(), romBytes.data() + romBytes.size());
    if (rom.size() < 2 || rom[0] != 0x55 || rom[1] != 0xAA) {
        Warn("The ROM Not VGA BIOS\n");
        Warn("\n");
        state.RecordFailure(state.OptionIndex);
        state.AbortFlag = true;
        return;
    }
    // The third byte counts 512-byte units, so 0x40 declares 0x8000 bytes; a two-byte file counts
    // as length 0.
    const std::uint32_t romLength = rom.size() > 2 ? rom[2] * 512u : 0;
    const std::uint32_t base = image.S - kSearchWindow;

    std::uint32_t r = FindBlockSignature(image, base, "BtBkVgaRom");
    if (r < kNoSignature) {
        if (romLength > kNoSignature - r) {
            NotEnoughSpace(image, state);
            return;
        }
        Report("Adding %s into BootBlock ..... ", romFileName.c_str());
        // The ROM's declared length is written; bytes past a shorter file are 0xFF.
        Bytes placed(romLength, 0xFF);
        std::copy_n(rom.begin(), std::min<std::size_t>(rom.size(), romLength), placed.begin());
        PlaceAndFill(image, base + r, ByteView(placed), base + kNoSignature);
        Report("Success\n");
        return;
    }

    r = FindBlockSignature(image, base, "*BT-VGA*");
    if (r >= kNoSignature) {
        Warn("%s has no boot-block area for a VGA ROM; nothing added\n", image.Name.c_str());
        state.RecordFailure(state.OptionIndex);
        return;
    }
    // The search gives the offset after the matching block, so 16 is taken off to return to it;
    // the words follow the eight signature characters.
    const std::uint32_t block = base + r - 16;
    const std::uint16_t w0 = image.View().u16or(block + 8, 0);
    const std::uint16_t w1 = image.View().u16or(block + 10, 0);

    state.TypeText = "4000:0";
    Bytes archive;
    if (state.Squeeze) PackArchiveSqueezed(romBytes, 1, BaseName(romFileName), state.TypeText, archive);
    else PackArchive(romBytes, 1, BaseName(romFileName), state.TypeText, archive);
    const std::uint64_t length = archive.size();
    // The order test comes before the subtraction, whose negative result would pass as a huge
    // room. The archive must be smaller than the room: 0x8000 to 0xC000 takes at most 0x3FFF
    // bytes.
    if (length == 0 || w1 <= w0 || length >= static_cast<std::uint64_t>(w1 - w0)) {
        NotEnoughSpace(image, state);
        return;
    }
    Report("Adding %s into BootBlock ..... ", romFileName.c_str());
    const std::uint32_t segment = image.S - 0x10000;
    PlaceAndFill(image, segment + w0, ByteView(archive), segment + w1);
    Report("Success\n");
}

}  // namespace modfuse
