// The views of an arbitrary whole image, in memory, as the engine's session
// gives them: the /D listing with its microcode table, the JSON summary, the
// map or the check before flashing, one of them by the last byte.
#include "cli/listing.h"
#include "cli/outputs.h"
#include "engine/summary.h"
#include "engine/summary_json.h"
#include "engine/verify.h"
#include "fuzz_support.h"
#include "lzh/codec_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size == 0) return 0;
    // One image whose buffer serves every input.
    static BiosImage image;
    fuzz::ImageBytes(data, size, image.Data);
    if (!fuzz::OpenInPlace(image)) return 0;
    SummaryOptions options;
    switch (data[size - 1] & 3) {
        case 0:
            try {
                PrintListing(SummarizeImage(image, options), "fuzz.bin");
            } catch (const CodecError&) {
                // A damaged CPU code member ends the listing with a fatal message: a normal end.
            }
            break;
        case 1:
            options.ExpandAll = true;
            (void)SummaryJson(SummarizeImage(image, options));
            break;
        case 2:
            options.ExpandAll = true;
            PrintMap(SummarizeImage(image, options), 64);
            break;
        default:
            options.ExpandAll = true;
            PrintVerify(VerifyImage(image, SummarizeImage(image, options)), "fuzz.bin");
            break;
    }
    fuzz::DrainOutput();
    return 0;
}
