// One image in memory and the operations on it, for every front end that is
// not the legacy command line: a page, a script binding, a fuzzer. Each
// operation returns whether it worked and the messages it gave, worded as the
// console front end prints them; nothing is printed and no file is touched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "engine/dry_run.h"
#include "engine/summary.h"
#include "engine/verify.h"
#include "image/layout.h"
#include "payload/microcode_update.h"
#include "lzh/compressor.h"
#include "platform/messages.h"

namespace modfuse {

struct SessionMessage {
    Channel On = Channel::kReport;
    std::string Text;
};

struct SessionResult {
    bool Ok = false;
    std::vector<SessionMessage> Messages;
    // All the messages' text, in order.
    std::string Text() const;
};

// What an add, release or extract of a slot family may need answered.
struct SessionChoices {
    std::optional<std::string> Slot;  // the slot menu's digit or letter
    bool Force = false;
    bool FixRomChecksum = false;  // an option ROM that fails its checksum gets its last byte corrected
    std::optional<bool> StandardPalette;
    std::optional<bool> CellEpa;
    bool Fit = false;     // a picture larger than the board takes is scaled down
    bool Dither = false;  // pictures reduced to few colours are dithered
    std::string TypeText;  // /other: the type text ("4027:0")
    int Group = 0;         // /group: its number
    bool Squeeze = false;  // members are compressed by the squeeze (smaller, slower)
};

// What an add would do, worked out on a copy of the image.
struct SessionDryRun {
    SessionResult Result;  // the add's messages; Ok when it would be made
    DryRunAccount Account;
    bool Fits = false;     // the add would be made and would change the image
    // Without the squeeze chosen and the add refused: whether the squeeze
    // would make it go through (unknown when it was chosen or the add fits).
    std::optional<bool> FitsWithSqueeze;
    std::uint64_t SqueezeSaved = 0;  // with the squeeze: the bytes it saves
};

class Session {
public:
    // Takes the bytes of an image; false (with the reason) when it is no image
    // this program edits at all.
    bool Open(Bytes data, const std::string& name, std::string& message);
    bool IsOpen() const { return open_; }
    // What opening noticed without refusing (a size that no flash chip has).
    const std::string& OpenNote() const { return image_.OpenNote; }
    const std::string& Name() const { return image_.Name; }

    ImageSummary Inspect(bool expandAll = true) const;
    VerifyReport Verify() const;

    // The members of the image that a kind's release or extract could name:
    // for a slot family each slot, otherwise the member of its type word.
    std::vector<MemberSummary> Candidates(const std::string& keyword) const;

    // Adds `file` (named `fileName`) as a component of the kind `keyword`
    // ("/vga", "/logo", "/btvga", ...).
    SessionResult Add(const std::string& keyword, ByteView file, const std::string& fileName,
                      const SessionChoices& choices = {});
    // What an add of the picture `file` would show on the board, as a PNG file
    // in `png`; the image is left as it is. Not Ok (and `png` empty) when the
    // add would be refused or the kind takes no picture.
    SessionResult Preview(const std::string& keyword, ByteView file, const std::string& fileName, Bytes& png,
                          const SessionChoices& choices = {});
    // The add run on a copy, with the closing updates, as --dry-run runs it:
    // the image, the codec state of the session and its pending records stay
    // as they are.
    SessionDryRun DryRunAdd(const std::string& keyword, ByteView file, const std::string& fileName,
                            const SessionChoices& choices = {});
    SessionResult Release(const std::string& keyword, const SessionChoices& choices = {});
    // The component's data, as extract would write it (logos as BMP files).
    SessionResult Extract(const std::string& keyword, Bytes& out, const SessionChoices& choices = {});

    // Edits the records of the processor's microcode updates (the adds carry
    // their files' names and bytes); Force takes an older revision in place
    // of a newer one.
    SessionResult EditMicrocode(const std::vector<MicrocodeOperation>& operations, const SessionChoices& choices = {});
    // One add of a file of updates, one remove by a selector ("686", "0x00000686/0x10").
    SessionResult AddMicrocode(ByteView file, const std::string& fileName, const SessionChoices& choices = {});
    // The add of a file of updates run on a copy, as DryRunAdd runs an add.
    SessionDryRun DryRunMicrocodeAdd(ByteView file, const std::string& fileName, const SessionChoices& choices = {});
    SessionResult RemoveMicrocode(const std::string& selector, const SessionChoices& choices = {});
    // The table of every microcode record, as --microcode prints it.
    std::string MicrocodeTable() const;
    // Every record laid out as an update, as the files --microcode-extract writes.
    std::vector<std::pair<std::string, Bytes>> MicrocodeFiles() const;

    // The closing updates when a pass changed the image (nothing at all
    // otherwise); the data is then what the console front end would write.
    SessionResult Close();
    const Bytes& Data() const { return image_.Data; }
    // Whether the image's boot block takes a VGA ROM (/btvga).
    bool TakesBootVga() const { return open_ && image_.LargeLayout; }
    bool Changed() const { return image_.Data != original_; }

private:
    // Edits of an image without its layout record need Force.
    bool EditAllowed(RunState& st);
    // Runs `pass` as a dry run of the kind `keyword` on a copy, with the
    // closing updates, and puts everything back.
    SessionDryRun DryRunOf(const std::string& keyword, const SessionChoices& choices,
                           const std::function<void(RunState&)>& pass);
    SessionResult Run(const std::string& keyword, const SessionChoices& choices, const std::function<void(RunState&)>& pass);
    bool open_ = false;
    BiosImage image_;
    Bytes original_;
    ChainHead head_ = ChainHead::kEnd;
    // The file offset of a non-compressed CPU code block that an edit placed,
    // for the free-address record of the closing updates.
    std::optional<std::uint32_t> pendingFreeAddress_;
    // The codec's state of this session's run: fresh when it opens, shared
    // by its passes, never by another session's.
    CompressorStateHolder codec_;
};

}  // namespace modfuse
