// Writes the sample System BIOS image that the README lists with /D: a 256 KB
// image with its layout record, a System BIOS module, compressed and stored
// components, CPU microcode updates and a non-compressed CPU code block.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "support/image_builder.h"

int main(int argc, char** argv) {
    using namespace modfuse;
    const char* path = argc > 1 ? argv[1] : "sample.bin";
    if (!WriteWholeFile(path, ByteView(testing::DemoImage()))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}
