// The bitmap converters applied to files, for tests that keep their
// pictures in a scratch folder: each reads its source, converts in memory
// and writes the result (an empty file for a refused bitmap).
#pragma once

#include <string>

#include "payload/bitmap.h"
#include "platform/console.h"
#include "platform/files.h"

namespace modfuse {

inline int ConvertToLogoBitmap(const std::string& source, const std::string& destination, bool screenLogo,
                               std::uint8_t options, bool noReserve) {
    Bytes in, out;
    ReadWholeFile(source, in);
    int converted = ConvertToLogoBitmap(ByteView(in), out, screenLogo, options, noReserve);
    WriteWholeFile(destination, ByteView(out));
    return converted;
}

inline int ConvertToOsbBitmap(const std::string& source, const std::string& destination,
                              const OsbNumberPair& numbers) {
    Bytes in, out;
    ReadWholeFile(source, in);
    int converted = ConvertToOsbBitmap(ByteView(in), out, numbers);
    WriteWholeFile(destination, ByteView(out));
    return converted;
}

// Turns the LogoBitmap file at `path` into a BMP under the same name; a file
// that holds none is left as it is, with the note that extract prints.
inline void ConvertToStandardBitmap(const std::string& path) {
    Bytes logo, bmp;
    ReadWholeFile(path, logo);
    if (!LogoBitmapToBmp(ByteView(logo), bmp)) {
        Con(" !! %s does not hold a logo picture of the size it names; left as it is !!\n", path.c_str());
        return;
    }
    WriteWholeFile(path, ByteView(bmp));
}

}  // namespace modfuse
