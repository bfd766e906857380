// The processor's microcode update format and the places of an image that
// hold such updates. Reads a file of updates (the binary form, or the
// published text form of 32-bit words), checks each update, names it as
// microcode collections do, and edits the records of the CPU micro code
// component and of the non-compressed CPU code block in memory. The component
// is packed again through the ordinary add path, so that the squeeze, the dry
// run and every refusal of an add apply to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

constexpr std::uint32_t kUpdateHeaderSize = 48;
// The record size of the CPU micro code component (and of an update whose
// header gives no sizes).
constexpr std::uint32_t kUpdateRecordSize = 2048;

// The 48-byte header of an update (32-bit little-endian words).
struct UpdateHeader {
    std::uint32_t HeaderVersion = 0, Revision = 0, Date = 0, Signature = 0, Checksum = 0, LoaderRevision = 0,
                  Platforms = 0, DataSize = 0, TotalSize = 0;
    // The sizes in effect: a data size of 0 means 2000 bytes and a total size of 2048.
    std::uint32_t Data() const { return DataSize ? DataSize : kUpdateRecordSize - kUpdateHeaderSize; }
    std::uint32_t Total() const { return DataSize == 0 && TotalSize == 0 ? kUpdateRecordSize : TotalSize; }
};

// The header at `at`; false when its 48 bytes are not all there.
bool ReadUpdateHeader(ByteView bytes, std::uint64_t at, UpdateHeader& header);
// "YYYY-MM-DD" of a header's date (month, day and year in binary-coded
// decimal, from the top byte down); empty when it is no such date.
std::string UpdateDate(std::uint32_t date);
// The bit numbers of a processor-flags mask, lowest first.
std::vector<int> PlatformIds(std::uint32_t mask);
// Whether two masks name a common platform (two masks of 0 count as the same).
bool PlatformsOverlap(std::uint32_t a, std::uint32_t b);
// Whether every platform of `inner` is one of `outer`.
bool PlatformsCover(std::uint32_t outer, std::uint32_t inner);
// Revisions compare as signed numbers, as the processor's loader compares them.
int CompareRevisions(std::uint32_t a, std::uint32_t b);
// Sum modulo 2^32 of the 32-bit words of `length` bytes at `at` (missing bytes count as 0).
std::uint32_t UpdateWordSum(ByteView bytes, std::uint64_t at, std::uint64_t length);

// Whether the `length` bytes at `at` are laid out as an update: header
// version 1, sizes that fill exactly these bytes, and a date. Padding, an
// index and the bridge-bound layout are not.
bool LaidOutAsUpdate(ByteView bytes, std::uint64_t at, std::uint64_t length);
// Why those bytes are not laid out as an update, in words; empty when they are.
std::string LayoutFault(ByteView bytes, std::uint64_t at, std::uint64_t length);
// What makes `update` (all of its bytes) no sound update, in words; empty when
// it is one: header version 1, data and total sizes that agree with each
// other and with its length, a word sum of 0 and, where there is one, an
// extended signature table whose own checksum holds.
std::string UpdateFault(ByteView update);
// The file name that microcode collections give an update:
// cpuSSSSS_platPP_verRRRRRRRR_YYYY-MM-DD.bin (hexadecimal, upper case).
std::string UpdateFileName(const UpdateHeader& header);

// Splits a file of updates, in the binary form or in the text form (words
// written "0x........," with C, C++, '#' and ';' comments), into its updates,
// each checked by UpdateFault. False, with the reason, when the file is
// neither or any update in it fails its checks.
bool ReadUpdateFile(ByteView file, std::vector<Bytes>& updates, std::string& reason);
// "686", "0x00000686" or "686/10": a signature and, after a slash, a mask (hexadecimal).
bool ParseUpdateSelector(const std::string& text, std::uint32_t& signature, std::optional<std::uint32_t>& platforms);

// One edit of the records: add the updates of a file, or remove the records
// of a signature (see EditMicrocode).
struct MicrocodeOperation {
    enum Kind { kAdd, kRemove } What = kAdd;
    std::string Name;  // adds: the file's name; removes: the selector as given
    Bytes File;        // adds: the file's bytes
    std::uint32_t Signature = 0;                // removes
    std::optional<std::uint32_t> Platforms;     // removes: only records whose mask overlaps this one
};

// Applies the operations, in order, to the records of the image in memory:
// 2048-byte updates go into the CPU micro code component (made when there is
// none), larger ones into the non-compressed CPU code block. Every file is
// read and checked before anything changes. For each update with a record of
// the same signature and an overlapping mask: an older revision there is
// replaced, the same revision kept ("already there"), and a newer one makes
// the add refused unless state.Force. Removes take every record of the
// signature (of a mask that overlaps the one given, if one is); none matching
// is a failure. Each outcome is one whole line: refusals on the console
// channel, the rest as notes. Failures are recorded in `state`
// (refused updates and removes as failures of the run, a lack of room as a
// failure of the kind, as any add). When the edited records do not fit, the
// image is left as it was. Gives whether every operation worked.
bool EditMicrocode(BiosImage& image, RunState& state, const std::vector<MicrocodeOperation>& operations);

}  // namespace modfuse
