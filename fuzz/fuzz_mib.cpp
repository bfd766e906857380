// The document packer on arbitrary text.
#include "fuzz_support.h"
#include "payload/mib.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    WriteWholeFile("in.txt", ByteView(data, size));
    PackMibDocument("in.txt", "out.doc");
    fuzz::DrainOutput();
    return 0;
}
