// Conversions between Windows BMP files and the BIOS's own picture format.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_state.h"
#include "platform/bytes.h"

namespace modfuse {

// Converts the 16- or 256-colour bitmap file `file` into a LogoBitmap in
// `out`. Gives 0 when the bitmap is refused (the reason was printed), 1 after
// a 16-colour and 16 after a 256-colour conversion. `options` is the
// LogoOptionByte as the kind passes it; `noReserve` switches the reserved
// system colours off. `recoloured`, when given, receives the number of pixels
// drawn in another colour than the picture's own (its colours and the
// reserved system colours did not all find a slot).
// A 16-colour LogoBitmap never gives slot 6 a colour of its own: the boards
// draw that slot with slot 4's colour, which it holds. A colour of such a
// picture that finds no free slot takes the slot of the nearest colour that
// has one; `merged`, when given, receives the number of pixels that did.
int ConvertToLogoBitmap(ByteView file, Bytes& out, bool screenLogo, std::uint8_t options, bool noReserve,
                        std::uint64_t* recoloured = nullptr, std::uint64_t* merged = nullptr);
// The same conversion without the slot-6 rule, for the kinds that boards do
// not draw as logos: a colour that finds no free slot is drawn with index 0,
// and slot 6 holds a colour of its own like any other.
int ConvertToPlainLogoBitmap(ByteView file, Bytes& out, bool screenLogo, std::uint8_t options, bool noReserve);
// The OSB form: indices and colours kept; the signature may be replaced by
// the two numbers from the command line. Gives 0 when refused.
int ConvertToOsbBitmap(ByteView file, Bytes& out, const OsbNumberPair& numbers);
// The form for boards that draw with the standard VGA palette and ignore the
// colour block: every colour of the 16- or 256-colour bitmap `file` becomes
// the nearest of the 16 standard colours, the colour block holds the
// standard palette, and no slot is reserved. A bitmap in the standard
// palette keeps its indices exactly. Gives 0 when refused (the reason was
// printed), else 1; `changedPixels` receives the number of pixels whose
// colour was not a standard one.
int ConvertToStandardLogoBitmap(ByteView file, Bytes& out, std::uint64_t* changedPixels = nullptr);
// Bits per pixel that a BMP file's header names (0 when it is cut short).
std::uint32_t BitmapDepth(ByteView file);
// Turns a LogoBitmap back into a Windows BMP. False when its sizes do not
// describe a LogoBitmap.
bool LogoBitmapToBmp(ByteView logo, Bytes& bmp);

// The 640 x 16 strip (rows of 640 index bytes, top row first) put under
// 256-colour screen logos: blank, in colour index 0.
constexpr std::size_t kFooterWidth = 640;
constexpr std::size_t kFooterRows = 16;
const Bytes& LogoFooterStrip();

}  // namespace modfuse
