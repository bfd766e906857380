// modfuse-logo: a Windows BMP turned into the board's picture format, as the
// tool converts a screen logo before it compresses it; for building the
// squeeze benchmark's pictures (bench/pictures.sh).
//   modfuse-logo INPUT.bmp OUTPUT
// Exit code 0 when converted, 1 when the bitmap is refused or a file fails.
#include <cstdio>

#include "payload/bitmap.h"
#include "lzh/archive.h"

using namespace modfuse;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: modfuse-logo INPUT.bmp OUTPUT\n");
        return 2;
    }
    Bytes bmp, logo;
    if (!ReadCodecFile(argv[1], bmp)) {
        std::fprintf(stderr, "can't read %s\n", argv[1]);
        return 1;
    }
    if (!ConvertToLogoBitmap(ByteView(bmp), logo, true, 0, false)) return 1;
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(logo.data(), 1, logo.size(), f) == logo.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
