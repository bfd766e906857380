// The regions, the /D listing and the microcode table of an arbitrary image.
#include "cli/driver_state.h"
#include "fuzz_support.h"
#include "lzh/codec_error.h"
#include "cli/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    BiosImage image = fuzz::ImageFrom(data, size);
    image.FreeAddress = FindFreeAddress(image, true);
    image.FreeAddressLooked = true;
    DriverState state;
    state.ImageName = image.Name;
    state.OptionIndex = 7;
    try {
        ListComponents(image, state);
    } catch (const CodecError&) {
        // A damaged CPU code member ends the run with a fatal message: a normal end.
    }
    fuzz::DrainOutput();
    return 0;
}
