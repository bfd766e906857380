// The views of the sample writer's image (or of the large-layout base) after
// edits, in memory, as the engine's session gives them: the /D listing with
// its microcode table, the JSON summary, the map or the check before
// flashing, one of them by the selector byte. The input is that byte and the
// edits (fuzz_support.h); fuzz_image takes whole images instead.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size == 0) return 0;
    // One image whose buffer serves every input.
    static BiosImage image;
    fuzz::ApplyEdits(data + 1, size - 1, fuzz::Base(data[0] & 1), image.Data);
    if (!fuzz::OpenInPlace(image)) return 0;
    fuzz::RunView(image, (data[0] >> 1) & 3);
    fuzz::DrainOutput();
    return 0;
}
