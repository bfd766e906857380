// Conversions between Windows BMP files and the BIOS's own picture format.
#pragma once

#include <cstdint>
#include <string>

#include "app/driver_state.h"
#include "platform/bytes.h"

namespace modfuse {

// Converts the 16- or 256-colour bitmap `source` into a LogoBitmap file
// `destination`. Gives 0 when the bitmap is refused, 1 after a 16-colour and 16
// after a 256-colour conversion. `options` is the LogoOptionByte as the kind
// passes it; `noReserve` switches the reserved system colours off.
int ConvertToLogoBitmap(const std::string& source, const std::string& destination, bool screenLogo,
                        std::uint8_t options, bool noReserve);
// The OSB form: indices and colours kept; the signature may be replaced by
// the two numbers from the command line. Gives 0 when refused.
int ConvertToOsbBitmap(const std::string& source, const std::string& destination, const OsbNumberPair& numbers);
// Turns the LogoBitmap file at `path` back into a Windows BMP under the same
// name, through the scratch file "StdBMP.BMP". A file whose sizes do not
// describe a LogoBitmap is left as it is, with a note on the console.
void ConvertToStandardBitmap(const std::string& path);

// The 640 x 16 strip (rows of 640 index bytes, top row first, indices 0 and 1)
// stamped under 256-colour screen logos.
constexpr std::size_t kFooterWidth = 640;
constexpr std::size_t kFooterRows = 16;
const Bytes& LogoFooterStrip();

}  // namespace modfuse
