// The state of one run that every pass reads and changes: its flags and
// answers, the current pass, what failed and what the run did.
#pragma once

#include <bitset>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace modfuse {

constexpr int kKindCount = 96;

struct OsbNumberPair {
    bool given = false;
    std::uint32_t first = 0, second = 0;
};

// The questions a pass may have to ask. The front end answers them: the
// console on standard input (or from --slot and --name), a page in a dialog.
// Without one, every question goes unanswered and the pass fails.
class Questions {
public:
    virtual ~Questions() = default;
    // The answer to the slot menu, whose lines are already out; nothing when
    // none came (the front end said why).
    virtual std::optional<std::string> ChooseSlot() = 0;
    // The extracted file's name; an empty answer takes `offered` (shown as
    // `shown`). Nothing when no answer came (the front end said why).
    virtual std::optional<std::string> ExtractName(const std::string& shown) = 0;
    // Whether the existing file `name` may be replaced by an extract.
    virtual bool MayReplace(const std::string& name) = 0;
};

struct RunState {
    std::string ImageName;
    bool ErrFlag = false;
    // One flag per kind, OptionIndex 1..96 at bit OptionIndex - 1. Bits 0..31
    // are the classic ErrorWord; the kinds above 32 are recorded as well, so
    // that their failures are never reported as success. Failures are
    // recorded with and without /err: with it they end the run with exit
    // code 1, without it with a summary line.
    std::bitset<kKindCount> ErrorBits;
    int GroupNumber = 0;

    Questions* Ask = nullptr;  // who answers the questions of a pass
    // An extract hands its data here instead of writing the named file.
    Bytes* ExtractTo = nullptr;
    // Turns the data of an extracted component into the file a user expects
    // (a logo into a BMP); set by the front end from the payload rules.
    std::function<void(int optionIndex, const std::string& fileName, Bytes& data)> ExtractedForm;
    bool Force = false;                     // --force
    bool FixRomChecksum = false;            // --fix-rom-checksum: an option ROM's last byte makes its sum 0
    bool DryRun = false;                    // --dry-run: every pass runs, nothing is written
    bool Squeeze = false;                   // --squeeze: members are compressed by the squeeze
    std::uint64_t SqueezeSaved = 0;         // a dry run's bytes saved by the squeeze
    std::optional<bool> StandardPalette;    // --logo-palette standard (true) or picture (false)
    std::optional<bool> CellEpa;            // --epa-form cell (true) or bitmap (false)
    bool Fit = false;                       // --fit: a picture larger than the board takes is scaled down
    bool Dither = false;                    // --dither: pictures reduced to few colours are dithered
    // --preview: an add pass of a picture puts what the board will show here
    // (a PNG file) and adds nothing.
    Bytes* PreviewTo = nullptr;
    // Failures of the run that belong to no kind (the image could not be
    // opened or written back, ...), in the words of the summary line.
    std::vector<std::string> RunFailures;
    bool NoReserve = false;
    OsbNumberPair OsbNumbers;

    // The current pass.
    int OptionIndex = 0;
    std::uint32_t TypeWord = 0;
    std::string TypeText = "7000:0";
    std::string RomFileName;
    bool AbortFlag = false;
    std::uint16_t Segment = 0;      // /isa: the segment argument's value

    // What the run did, for the end phase.
    bool WorkedWithPayload = false;  // an add or a boot-block placement ran
    std::optional<std::uint32_t> PendingFreeAddress;  // file offset of a new NcpuBlock

    std::uint32_t ErrorWord() const { return static_cast<std::uint32_t>((ErrorBits & std::bitset<kKindCount>(0xFFFFFFFFu)).to_ulong()); }
    // Records the failure of the kind `optionIndex` (1..96).
    void RecordFailure(int optionIndex) {
        if (optionIndex >= 1 && optionIndex <= kKindCount) ErrorBits.set(static_cast<std::size_t>(optionIndex - 1));
    }
    // Records a failure by ErrorWord bit number (0 for VGA, 16 for ISA).
    void RecordFailureBit(int bit) {
        if (bit >= 0 && bit < kKindCount) ErrorBits.set(static_cast<std::size_t>(bit));
    }
    void RecordRunFailure(std::string what) { RunFailures.push_back(std::move(what)); }
    bool AnyFailure() const { return ErrorBits.any() || !RunFailures.empty(); }
};

}  // namespace modfuse
