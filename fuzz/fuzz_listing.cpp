// The views of an arbitrary image, through the engine's session in memory:
// the regions, the /D listing with its microcode table, the JSON summary,
// the map and the check before flashing.
#include <string>

#include "cli/listing.h"
#include "cli/outputs.h"
#include "engine/session.h"
#include "fuzz_support.h"
#include "lzh/codec_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    if (size == 0) return 0;
    Session session;
    std::string message;
    if (!session.Open(fuzz::ImageBytes(data, size), "fuzz.bin", message)) return 0;
    try {
        PrintListing(session.Inspect(false), "fuzz.bin");
    } catch (const CodecError&) {
        // A damaged CPU code member ends the listing with a fatal message: a normal end.
    }
    // One of the other views, by the last byte: each passes over the whole
    // image again, so an input takes the listing and one of them.
    if (data[size - 1] & 1) {
        const ImageSummary full = session.Inspect(true);
        (void)SummaryJson(full);
        PrintMap(full, 64);
    } else {
        PrintVerify(session.Verify(), "fuzz.bin");
    }
    fuzz::DrainOutput();
    return 0;
}
