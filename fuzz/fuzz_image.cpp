// The views of an arbitrary whole image, in memory, as the engine's session
// gives them: the /D listing with its microcode table, the JSON summary, the
// map or the check before flashing, one of them by the last byte.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size == 0) return 0;
    // One image whose buffer serves every input.
    static BiosImage image;
    fuzz::ImageBytes(data, size, image.Data);
    if (!fuzz::OpenInPlace(image)) return 0;
    fuzz::RunView(image, data[size - 1] & 3);
    fuzz::DrainOutput();
    return 0;
}
