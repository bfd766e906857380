#include "payload/bitmap.h"

namespace modfuse {

int ConvertToLogoBitmap(const std::string&, const std::string&, bool, std::uint8_t, bool) { return 0; }
int ConvertToOsbBitmap(const std::string&, const std::string&, const OsbNumberPair&) { return 0; }
void ConvertToStandardBitmap(const std::string&) {}

}  // namespace modfuse
