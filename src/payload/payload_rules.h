// The payload rules of an add pass: which bytes become the new component, and
// in which file the add flow finds them. The rules are tried in a fixed order;
// the first one that applies prepares the payload. Kinds without a RomFile
// look up their default payload instead.
#pragma once

#include <cstdint>
#include <string>

#include "app/driver_state.h"
#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse {

// `PackMode` values handed to AddToArchive.
constexpr int kPackCompress = 1;          // compress, with progress output
constexpr int kPackStore = 3;             // store as "-lh0-", with progress output
constexpr int kPackStoreLoadImage = 255;  // store as "-lh0-", with progress output

constexpr std::size_t kRomFileHeadSize = 64;

struct PassInput {
    BiosImage& Image;
    DriverState& State;
    bool HasRomFile = false;
    Bytes Head;  // the first bytes of the RomFile (at most 64; fewer when it is shorter)
};

enum class PayloadOutcome {
    kReady,  // Path names the PayloadFile
    kNone,   // no payload: nothing is added, the no-payload step follows
    kStop,   // the rule refused; it printed its message and set AbortFlag
};

enum class PayloadTarget {
    kChain,      // spliced into the chain of components (or the non-compressed CPU code area)
    kBootBlock,  // a VGA ROM placed into the boot block
};

struct Payload {
    PayloadOutcome Outcome = PayloadOutcome::kNone;
    std::string Path;           // the PayloadFile
    bool ReadyArchive = false;  // the PayloadFile is the user's own archive file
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

// AddToArchive (source, packMode, memberName) into the pass's ArchiveName;
// the archive is the payload when AddToArchive could read its source and the
// archive file can be opened.
Payload ArchivePayload(PassInput& in, const std::string& source, int packMode, const std::string& memberName = {});

// "Combine %s file to %s...\n" on standard output.
void PrintCombine(const std::string& file, const std::string& imageName);

// The bytes of a DOS executable after its header (the word at offset 8 counts
// its 16-byte paragraphs); empty when the header reaches past the end.
Bytes LoadImageOf(ByteView executable);
// Writes the LoadImage of `executable` to `destination` (created or emptied).
bool CopyLoadImage(const std::string& executable, const std::string& destination);

}  // namespace modfuse
