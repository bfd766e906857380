// The document packer on arbitrary text, in memory.
#include "fuzz_support.h"
#include "payload/mib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    const Bytes packed = PackMibBytes(ByteView(data, size));
    (void)packed;
    fuzz::DrainOutput();
    return 0;
}
