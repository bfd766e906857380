// One-member archive files: the codec's face to the rest of the program.
// A component travels between a payload file and the image as an archive file
// holding one member header, the member data and one 0x00 byte.
#pragma once

#include <cstdint>
#include <string>

#include "lzh/header.h"
#include "platform/bytes.h"

namespace modfuse {

// Compresses (or stores) the file `source` into a new one-member archive that
// replaces the file `archiveName`, through "tempbios.rom". `packMode`: bit
// 0x02 asks for storing ("-lh0-"); any other bit of the low 8 turns progress
// output on. `memberName` empty: the member is recorded under `source`.
// `typeText` such as "4027:0" gives the type words. When the source cannot be
// opened, "Can't open %s\n" goes to standard error, the archive is left as it
// was and `source` is made empty. Fatal errors throw CodecError.
int AddToArchive(std::string& source, int packMode, const std::string& memberName, const std::string& archiveName,
                 const std::string& typeText);

// Expands the first member of the archive file `archiveName` into
// "original.tmp". Fatal errors throw CodecError.
void ExtractFromArchive(const std::string& archiveName);

// In-memory forms of the two, without the files of the current directory.
struct MemberStats {
    std::uint32_t PackedSize = 0;
    std::uint32_t OriginalSize = 0;
    std::uint16_t Crc = 0;
    bool Stored = false;     // "-lh0-": asked for, or compression did not pay
    std::uint32_t Dots = 0;  // window slides of the compression
};
// The most that one member may expand to. The largest real component is
// under 160 KB; a header that claims more is damaged, and its claim must not
// decide how much memory or disk a run takes.
constexpr std::uint32_t kMaxExpandedSize = 16u << 20;

// Builds the whole one-member archive (header, member data, 0x00) for
// `source`, with the progress output of AddToArchive when `packMode` asks for it.
MemberStats PackArchive(ByteView source, int packMode, const std::string& memberName, const std::string& typeText,
                        Bytes& archive);
// PackArchive with the squeeze (squeeze.h): the member data is the shorter of
// the squeezed stream and the bit-exact one, so a member never comes out
// longer than PackArchive makes it; stored ("-lh0-") when neither is shorter
// than the source, or when `packMode` asks for storing. With progress on,
// one line "Adding NAME  N.N%" with the figure of the member kept. The
// squeeze uses worker threads (`threads`: 0 one per processor, 1 none).
MemberStats PackArchiveSqueezed(ByteView source, int packMode, const std::string& memberName,
                                const std::string& typeText, Bytes& archive, int threads = 0);
// Expands the first member of `archive` into `out`. False when no member
// follows (the first byte is 0; "Unknown method: 0" is printed) or the method
// is unknown. `header` receives the member header when given. A member that
// claims more than kMaxExpandedSize bytes is fatal (CodecError), before
// anything is allocated for it.
bool ExpandArchive(ByteView archive, Bytes& out, MemberHeader* header = nullptr);

// Reads a whole regular file into `out`, straight into a buffer of the
// file's size. False when it cannot be opened or read, or is no regular file.
bool ReadCodecFile(const std::string& path, Bytes& out);

// The progress figure: compressed size in tenths of a percent of the input
// size, rounded to the nearest tenth, in the 32-bit arithmetic of the progress
// line (" %d.%d%%").
std::uint32_t CompressionFigure(std::uint32_t written, std::uint32_t read);

}  // namespace modfuse
