// Writes the sample System BIOS image that the README lists with /D.
#include <cstdio>

#include "platform/files.h"
#include "support/image_builder.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "sample.bin";
    if (!modfuse::WriteWholeFile(path, modfuse::ByteView(modfuse::testing::SampleImage()))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}
