// The payload rules of an add pass: which bytes become the new component. The
// payload is built in memory; the only files written are the product files
// that a kind's default payload makes (CPUCODE.BIN and the like), in the
// current folder, each replaced in one step. The rules are tried in a fixed order;
// the first one that applies prepares the payload. Kinds without a RomFile
// look up their default payload instead.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

// `PackMode` values handed to AddToArchive.
constexpr int kPackCompress = 1;          // compress, with progress output
constexpr int kPackStore = 3;             // store as "-lh0-", with progress output
constexpr int kPackStoreLoadImage = 255;  // store as "-lh0-", with progress output
constexpr int kPackStoreBit = 0x02;       // the bit that asks for storing

constexpr std::size_t kRomFileHeadSize = 64;

struct PassInput {
    BiosImage& Image;
    RunState& State;
    bool HasRomFile = false;
    Bytes Head;  // the first bytes of the RomFile (at most 64; fewer when it is shorter)
    Bytes File;  // the whole RomFile
};

enum class PayloadOutcome {
    kReady,  // Data holds the payload
    kNone,   // no payload: nothing is added, the no-payload step follows
    kStop,   // the rule refused; it printed its message and set AbortFlag
};

enum class PayloadTarget {
    kChain,      // spliced into the chain of components (or the non-compressed CPU code area)
    kBootBlock,  // a VGA ROM placed into the boot block
};

struct Payload {
    PayloadOutcome Outcome = PayloadOutcome::kNone;
    // A one-member archive (header, member data, 0x00); for /NC_CPUCODE the
    // raw block, for the boot block the VGA ROM itself.
    Bytes Data;
    bool ReadyArchive = false;  // the data is the user's own archive file
    PayloadTarget Target = PayloadTarget::kChain;
};

using PayloadTest = bool (*)(const PassInput&);
using PayloadPrepare = Payload (*)(PassInput&);

// A payload rule for a pass with a RomFile.
struct PayloadRule {
    const char* What;
    PayloadTest Applies;
    PayloadPrepare Prepare;
};

// A default payload, for a pass of this kind without a RomFile. `NotFoundName`
// is the file named by "Not found %s file !!!" when the pass ends without a
// payload; nullptr prints nothing but the line break.
struct DefaultPayloadRule {
    int OptionIndex;
    PayloadPrepare Prepare;
    const char* NotFoundName;
};

// File tests on the RomFile's first bytes; a file too short for a test does not pass it.
bool IsArchiveFile(ByteView head);        // bytes 2..4 are "-lh"
bool IsBitmapFile(ByteView head);         // "BM"
bool IsDosExecutable(ByteView head);      // "MZ"

// Packs `data` into a one-member archive under `memberName` with the pass's
// type text: the payload of the pass.
Payload ArchivePayload(PassInput& in, ByteView data, int packMode, const std::string& memberName);
// The same for a file, recorded under its base name (or `memberName`). A
// file that cannot be read gives no payload, after "Can't open %s" on
// standard error.
Payload ArchiveFilePayload(PassInput& in, const std::string& source, int packMode, const std::string& memberName = {});

// "Combine %s file to %s...\n" on standard output.
void PrintCombine(const std::string& file, const std::string& imageName);

// The bytes of a DOS executable after its header (the word at offset 8 counts
// its 16-byte paragraphs); empty when the header reaches past the end.
Bytes LoadImageOf(ByteView executable);

// 16 zero bytes and then every byte of the picture: the form in which the
// BIOS takes a JPEG picture.
Bytes PrefixJpegImage(ByteView picture);

// The executable recipe of the default payloads: the LoadImage of `executable`
// (in the current directory) goes into the product file `product`. False, with
// "%s file open error !!!\n" on standard output for a missing executable and
// silently for an empty one, when the pass has no payload. An executable that
// does not begin with "MZ" leaves `product` empty, or, with
// `keepProductOfNonExecutable`, as it was.
bool MakeFromExecutable(const std::string& executable, const std::string& product, bool keepProductOfNonExecutable);

// The part of an ACPI table file and of "DSDT.AML" that goes into the
// combined table, each at most this long.
constexpr std::size_t kAcpiPieceLimit = 32768;
// Appends "DSDT.AML" to the table file `table` (normally "ACPITBL.BIN"): the
// file becomes its first 32,768 bytes followed by the first 32,768 bytes of
// `dsdt`. Nothing happens when the table file is empty or missing. A piece
// that had to be cut is named on the console.
void AppendDsdt(const std::string& table, const std::string& dsdt);

// Writes a product file of a default payload: through a temporary file that
// replaces it in one step, so that a link of that name is replaced, never
// followed. False (with a message on the console) when that fails.
bool WriteProductFile(const std::string& name, ByteView bytes);
// A dry run: product files are kept in memory from now on (and read from
// there by later passes), not written; false writes them again.
void HoldProductFiles(bool hold);

// Where a default payload with a drive-letter path ("i:\eprom\D4LOGO.BMP")
// is looked for: on Windows the path itself; elsewhere the drive becomes a
// folder under /mnt/ and backslashes become slashes (/mnt/i/eprom/D4LOGO.BMP).
std::string HostPathOf(const std::string& dosPath);

}  // namespace modfuse
