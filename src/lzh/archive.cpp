/*
 * Packs a source into an archive of one LHA-style member and expands the first member of such an
 * archive, in memory or through files. Packing encodes a header, places the compressed or stored
 * data behind it and closes with a zero byte. The squeezed variant builds that same archive first
 * and swaps in a second compression only when it is shorter. Expansion reads the header, refuses
 * an excessive size claim and only then decodes. The file-based calls work through fixed relative
 * file names, so two runs in one directory would overwrite each other's files.
 */
#include "lzh/archive.h"

#include <cstring>
#include <string>

#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "lzh/squeeze.h"
#include "platform/messages.h"
#include "platform/files.h"

namespace modfuse {
namespace {

constexpr const char* kTempArchive = "tempbios.rom";
constexpr const char* kExtractName = "original.tmp";

// Throws when the claimed size is above the limit; a size equal to it passes. It has to run before
// the expansion, because it judges the header alone. The name is cut at its first zero byte and
// control characters become '?', so that bytes from the image cannot disturb the message.
void RefuseHugeClaim(const MemberHeader& header) {
    if (header.OriginalSize <= kMaxExpandedSize) return;
    std::string name = header.MemberName.substr(0, header.MemberName.find('\0'));
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    throw DamagedMemberError("Damaged member " + name + ": its header claims " + std::to_string(header.OriginalSize) +
                             " bytes expanded, more than any component holds (16 MiB); it was not expanded");
}

}  // namespace

// Up to one byte more than a member can take in, so that a larger source is
// refused as too large instead of cut.
bool ReadCodecFile(const std::string& path, Bytes& out) {
    return ReadFilePrefix(path, static_cast<std::size_t>(0xFFFFFFFFull + 1), out);
}

// Returns written/read in tenths of a percent, rounded, using 32-bit values. Three rounds scale
// the ratio by 1000: 500 of 1000 gives a = 500000, b = 1000 and (500000 + 500) / 1000 = 500,
// printed as 50.0%. An empty source gives 0.
std::uint32_t CompressionFigure(std::uint32_t written, std::uint32_t read) {
    std::uint32_t a = written, b = read;
    for (int i = 0; i < 3; ++i) {
        // 429496729 is the largest value that can be multiplied by ten within 32 bits; above it
        // the divisor shrinks instead, which scales the ratio equally.
        if (a <= 429496729u) a *= 10;
        else b /= 10;
    }
    // Adding the rounding half could still wrap, so both terms are halved, which keeps their
    // ratio.
    if (static_cast<std::uint64_t>(a) + b / 2 > 0xFFFFFFFFu) {
        a /= 2;
        b /= 2;
    }
    return b == 0 ? 0 : (a + b / 2) / b;
}

MemberStats PackArchive(ByteView source, int packMode, const std::string& memberName, const std::string& typeText,
                        Bytes& archive) {
    const bool store = (packMode & 0x02) != 0;
    // Bit 0x02 selects storing and any other bit of the low byte turns on progress: 2 stores
    // quietly, 3 stores with output.
    const bool progress = (packMode & 0xFF & ~0x02) != 0;
    if (source.size() > 0xFFFFFFFFu) ThrowCodecError("Source file too large (over 4 GB)");

    MemberHeader header;
    header.MemberName = memberName;
    std::memcpy(header.MethodId, "-lh5-", 5);
    const TypeWords words = ParseTypeText(typeText);
    // The header's length does not depend on the values still unknown.
    const std::size_t headerSize = EncodeMemberHeader(header).size();

    if (progress) Report("Adding %s ", memberName.c_str());

    // Room for the worst case, data as long as the source, plus the end byte.
    archive.assign(headerSize + source.size() + 1, 0);
    // Points into archive, which therefore must not be resized until the data is complete.
    std::uint8_t* data = archive.data() + headerSize;
    CompressResult r = CompressStream(source, data, source.size(), progress, store);
    if (r.Unpackable) {
        std::memcpy(header.MethodId, "-lh0-", 5);
        // The guard keeps a possibly null pointer of an empty source away from memcpy.
        if (source.size()) std::memcpy(data, source.data(), source.size());
        r.BytesRead = static_cast<std::uint32_t>(source.size());
        r.BytesWritten = r.BytesRead;
        r.Crc = Crc16(source);
    }
    header.DataCrc = r.Crc;
    header.PackedSize = r.BytesWritten;
    header.OriginalSize = r.BytesRead;
    header.TypeSuffix = words.TypeSuffix;
    header.TypeWord = words.TypeWord;
    header.FileAttribute = 0x20;
    header.HeaderLevel = 1;
    header.OsId = 0x20;
    header.ExtHeaderSize = 0;
    const Bytes encoded = EncodeMemberHeader(header);
    std::memcpy(archive.data(), encoded.data(), encoded.size());
    // Drops the unused room: with a 30-byte header and 1000 bytes packed to 400, the buffer goes
    // from 1031 to 431 bytes.
    archive.resize(headerSize + r.BytesWritten + 1);
    archive.back() = 0x00;  // no further member

    if (progress) {
        const std::uint32_t figure = CompressionFigure(r.BytesWritten, r.BytesRead);
        Report(" %u.%u%%\n", figure / 10, figure % 10);
    }
    MemberStats stats;
    stats.PackedSize = r.BytesWritten;
    stats.OriginalSize = r.BytesRead;
    stats.Crc = r.Crc;
    stats.Stored = r.Unpackable;
    stats.Dots = r.Dots;
    return stats;
}

MemberStats PackArchiveSqueezed(ByteView source, int packMode, const std::string& memberName,
                                const std::string& typeText, Bytes& archive, int threads) {
    const bool store = (packMode & 0x02) != 0;
    const bool progress = (packMode & 0xFF & ~0x02) != 0;
    // The bit-exact member first, quietly; the squeeze replaces its data when
    // it is shorter.
    MemberStats stats = PackArchive(source, packMode & 0x02, memberName, typeText, archive);
    if (!store) {
        SqueezeOptions options;
        options.Threads = threads;
        const Bytes squeezed = SqueezeStream(source, options);
        const std::uint32_t kept = stats.Stored ? stats.OriginalSize : stats.PackedSize;
        // A tie keeps the first member. Being below a 32-bit size also means the cast below cannot
        // truncate.
        if (!squeezed.empty() && squeezed.size() < kept) {
            std::size_t pos = 0;
            MemberHeader header;
            // The header is read back so that the CRC and original size, which describe the
            // unpacked data, carry over; only method and packed size change.
            ReadMemberHeader(ByteView(archive), pos, header);
            std::memcpy(header.MethodId, "-lh5-", 5);
            header.PackedSize = static_cast<std::uint32_t>(squeezed.size());
            const Bytes encoded = EncodeMemberHeader(header);
            archive.resize(encoded.size() + squeezed.size() + 1);
            std::memcpy(archive.data(), encoded.data(), encoded.size());
            std::memcpy(archive.data() + encoded.size(), squeezed.data(), squeezed.size());
            archive.back() = 0x00;  // no further member
            stats.PackedSize = header.PackedSize;
            stats.Stored = false;
        }
    }
    if (progress) {
        const std::uint32_t figure = CompressionFigure(stats.PackedSize, stats.OriginalSize);
        Report("Adding %s  %u.%u%%\n", memberName.c_str(), figure / 10, figure % 10);
    }
    return stats;
}

// Returns 0 even when the source cannot be read; the cleared source string is what tells the
// caller.
int AddToArchive(std::string& source, int packMode, const std::string& memberName, const std::string& archiveName,
                 const std::string& typeText) {
    // The archive file is there (empty) before the source is read.
    if (!WriteWholeFile(kTempArchive, ByteView())) ThrowCodecError("Can't open temporary file");

    Bytes input;
    if (!ReadCodecFile(source, input)) {
        Diagnose("Can't open %s\n", source.c_str());
        source.clear();  // the temporary file stays behind, empty
        return 0;
    }
    Bytes archive;
    PackArchive(ByteView(input), packMode, memberName.empty() ? source : memberName, typeText, archive);

    if (!WriteWholeFile(kTempArchive, ByteView(archive))) ThrowCodecError("Can't write");

    // When the target is the temporary file itself, it is already in place, and the removal would
    // delete it.
    if (archiveName != kTempArchive) {
        RemoveFile(archiveName);
        if (!RenameFile(kTempArchive, archiveName)) Report("Can't rename");
    }
    return 0;
}

bool ExpandArchive(ByteView archive, Bytes& out, MemberHeader* headerOut) {
    out.clear();
    std::size_t pos = 0;
    MemberHeader header;
    if (!ReadMemberHeader(archive, pos, header)) {
        Diagnose("Unknown method: %u\n", 0u);
        return false;
    }
    // Filled before the size check, so the caller has the header even when that check throws.
    if (headerOut) *headerOut = header;
    RefuseHugeClaim(header);
    return ExpandMemberInto(archive.sub(pos, archive.size()), header, out).Expanded;
}

void ExtractFromArchive(const std::string& archiveName) {
    Bytes archive;
    if (!ReadCodecFile(archiveName, archive)) ThrowCodecError("Can't open " + archiveName);
    std::size_t pos = 0;
    MemberHeader header;
    const bool found = ReadMemberHeader(ByteView(archive), pos, header);

    // Checked before the output is created, so a refused member leaves an existing output file
    // untouched.
    if (found) RefuseHugeClaim(header);
    if (!WriteWholeFile(kExtractName, ByteView())) ThrowCodecError(std::string("Can't create ") + kExtractName);
    if (!found) {
        Diagnose("Unknown method: %u\n", 0u);
        return;
    }
    // What was expanded before a damage stopped the expansion is written too.
    Bytes expanded;
    try {
        ExpandMemberInto(ByteView(archive).sub(pos, archive.size()), header, expanded);
    } catch (...) {
        // The result of this write is ignored so that the original exception reaches the caller.
        WriteWholeFile(kExtractName, ByteView(expanded));
        throw;
    }
    if (!WriteWholeFile(kExtractName, ByteView(expanded))) ThrowCodecError("Unable to write");
}

}  // namespace modfuse
