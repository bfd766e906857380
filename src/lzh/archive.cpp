#include "lzh/archive.h"

#include "lzh/codec_error.h"

namespace modfuse {

int AddToArchive(std::string&, int, const std::string&, const std::string&, const std::string&) {
    ThrowCodecError("archive writing is not available in this build");
}

void ExtractFromArchive(const std::string&) { ThrowCodecError("archive reading is not available in this build"); }

}  // namespace modfuse
