// The lh5 decompressor (methods "-lh4-" and "-lh5-", and stored "-lh0-").
// The member data is read through a bounds-checked view: past its end zero
// bits are supplied, so decoding never leaves the member and always stops
// after OriginalSize bytes. Inconsistent or damaged code tables end in the
// fatal "Bad table"; nothing the stream says can make the decoder index
// outside its tables or loop without producing output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "lzh/header.h"
#include "platform/bytes.h"

namespace modfuse {

// Receives the expanded bytes in order, in chunks.
using ChunkSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

struct ExpandResult {
    bool Expanded = false;  // false: unknown method, nothing written
    std::uint16_t Crc = 0;  // Crc16 of the bytes written
    std::uint64_t Written = 0;
};

// Expands the member whose data starts at `data` offset 0 (`data` reaches to
// the end of the archive: a stored member is read from it as a stream, an lh5
// member only up to PackedSize). An unknown method prints "Unknown method:
// %u\n" on standard error and writes nothing. After the expansion the Crc16 of
// the bytes written is compared with the header's DataCrc; a difference is
// reported on standard error ("CRC error: ...") and the output is kept.
// Fatal: "Bad table", "Can't read" (stored member shorter than OriginalSize).
ExpandResult ExpandMember(ByteView data, const MemberHeader& header, const ChunkSink& sink);

// ExpandMember into `out` (its contents replaced): the member is decoded in
// place, with no copy. When a fatal error ends the expansion, `out` holds
// what the sink would have received before it.
ExpandResult ExpandMemberInto(ByteView data, const MemberHeader& header, Bytes& out);

}  // namespace modfuse
