// Release, extract and add on an arbitrary image with a fixed payload.
#include <cstring>
#include <string>

#include "core/catalogue.h"
#include "cli/driver_state.h"
#include "fuzz_support.h"
#include "image/add.h"
#include "image/release_extract.h"
#include "lzh/codec_error.h"
#include "lzh/header.h"
#include "platform/files.h"
#include "support/image_builder.h"

namespace {

// Kinds tried, chosen by the first byte: families, ordinary kinds and the
// special placements.
constexpr int kKinds[] = {1, 13, 17, 5, 8, 9, 53, 54, 71, 28, 4};

void WritePayloads() {
    using namespace modfuse;
    static bool done = false;
    if (done) return;
    done = true;
    Bytes rom(2048, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 4;
    rom[0x18] = 0x40;
    std::memcpy(rom.data() + 0x40, "PCIR", 4);
    std::uint8_t sum = 0;
    for (std::uint8_t b : rom) sum = static_cast<std::uint8_t>(sum + b);
    rom[100] = static_cast<std::uint8_t>(-sum);
    WriteWholeFile("payload.rom", ByteView(rom));
    WriteWholeFile("payload.lzh", ByteView(testing::StoredMember("payload.rom", 0x4080, rom, 0, true)));
    WriteWholeFile("NCPUCODE.BIN", ByteView(Bytes(4096, 0x11)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    WritePayloads();
    if (size < 2) return 0;
    const int kind = kKinds[data[1] % (sizeof kKinds / sizeof kKinds[0])];
    BiosImage image = fuzz::ImageFrom(data, size);
    DriverState state;
    state.ImageName = image.Name;
    state.ErrFlag = true;
    state.OptionIndex = kind;
    const ComponentKind* k = FindKind(kind);
    state.TypeWord = k && kind != 4 && kind != 53 ? k->TypeWord : 0x8000;
    state.TypeText = k && k->TypeText ? k->TypeText : "8000:0";
    try {
        switch (data[0] >> 6) {
            case 0:
                ReleaseOrExtract(image, state, false);
                break;
            case 1:
                ReleaseOrExtract(image, state, true);
                break;
            default: {
                AddInput in;
                in.OptionIndex = kind;
                in.NewType = static_cast<std::uint16_t>(state.TypeWord);
                in.Segment = (data[0] & 0x20) ? 0xD000 : 0;
                in.PayloadPath = kind == 71 ? "NCPUCODE.BIN" : "payload.lzh";
                in.ReadyArchive = kind != 71;
                in.RomFileName = "payload.rom";
                AddComponent(image, state, in);
                break;
            }
        }
    } catch (const CodecError&) {
    }
    fuzz::DrainOutput();
    return 0;
}
