/*
 * Holds one opened image in memory and runs single operations on it, collecting their messages
 * instead of printing them. Open must succeed first; after that the edits, previews and extracts
 * go through Run, which sets up a fresh RunState, turns the keyword into a kind and type word, and
 * calls the pass. The image bytes, the pending free address and the compressor state carry over
 * from one Run to the next. Dry runs use the same path but save that shared state first and put it
 * back. Close applies the closing pass when the session changed the image.
 */
#include "engine/session.h"

#include <functional>

#include "core/catalogue.h"
#include "engine/microcode_view.h"
#include "image/closing.h"
#include "image/release_extract.h"
#include "lzh/codec_error.h"
#include "payload/payload_rules.h"
#include "payload/prepare.h"

namespace modfuse {
namespace {

// OptionIndex values of the kinds that SetKind treats apart. They must agree with the catalogue's
// numbering, since the switch compares them with what LookupKeyword returns.
constexpr int kOtherIndex = 4;
constexpr int kListingIndex = 7;
constexpr int kBtVgaIndex = 37;
constexpr int kGroupIndex = 53;

// The kind that /ncr and /aha run as.
int PciKind() {
    std::size_t count = 0;
    const ComponentKind* kinds = Kinds(count);
    for (std::size_t i = 0; i < count; ++i)
        if (kinds[i].Flags & kPciFamily) return kinds[i].OptionIndex;
    // Reached when no kind carries the family flag.
    return 0;
}

// Keeps every message of an operation, in order.
class Collector : public MessageSink {
public:
    std::vector<SessionMessage> Messages;
    void Text(Channel channel, std::string_view text) override {
        // Joins text to the last message while the channel stays the same: two console texts and
        // then one on another channel give two messages.
        if (!Messages.empty() && Messages.back().On == channel) Messages.back().Text.append(text);
        else Messages.push_back({channel, std::string(text)});
    }
};

// The questions of a pass, answered from the choices given beforehand.
class PresetAnswers : public Questions {
public:
    // Keeps only a reference, so the choices must outlive this object; in Run they are the
    // caller's argument and do.
    explicit PresetAnswers(const SessionChoices& c) : c_(c) {}
    std::optional<std::string> ChooseSlot() override {
        // The warning is given here because a front end that has no answer must say why itself.
        if (!c_.Slot) Warn("No slot was chosen; nothing was changed\n");
        return c_.Slot;
    }
    // The name is only a placeholder, since Extract takes the data through ExtractTo and no named
    // file is written.
    std::optional<std::string> ExtractName(const std::string&) override { return std::string("extracted"); }
    bool MayReplace(const std::string&) override { return true; }

private:
    const SessionChoices& c_;
};

// The type words of a kind, as the catalogue step of the command line sets them.
bool SetKind(RunState& st, const BiosImage& image, const std::string& keyword, const SessionChoices& c) {
    // Sets OptionIndex before anything is checked, so a refusal further down can still be recorded
    // against the right kind.
    st.OptionIndex = LookupKeyword(keyword);
    const ComponentKind* kind = FindKind(st.OptionIndex);
    // The listing keyword is in the catalogue but names no component, so it is refused like an
    // unknown word.
    if (!kind || st.OptionIndex == kListingIndex) {
        Warn("%s is no keyword of a component\n", keyword.c_str());
        return false;
    }
    // The kind is looked up again after the switch of index, so that the type word and text below
    // come from the PCI kind.
    if (kind->Flags & kRunsAsPci) {
        st.OptionIndex = PciKind();
        kind = FindKind(st.OptionIndex);
    }
    switch (st.OptionIndex) {
        case kBtVgaIndex:
            if (!image.LargeLayout) {
                Warn("%s has no boot block that takes a VGA ROM (its layout record names none); /btvga is refused\n",
                     image.Name.c_str());
                st.RecordFailure(kBtVgaIndex);
                return false;
            }
            // All ones instead of the catalogue's type word, for a ROM that goes into the boot
            // block.
            st.TypeWord = 0xFFFF;
            return true;
        case kOtherIndex: {
            std::uint32_t value = 0;
            // Only the part before the colon becomes the type word: "7000:0" gives 7000h, while
            // TypeText keeps the whole text.
            for (char ch : c.TypeText) {
                if (ch == ':') break;
                // Setting bit 20h folds capitals to small letters, so 'A' and 'a' both give 10; -1
                // marks a character that is no hexadecimal digit.
                const int d = ch >= '0' && ch <= '9' ? ch - '0' : (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f' ? (ch | 0x20) - 'a' + 10 : -1;
                if (d < 0) {
                    Warn("%s is no type text\n", c.TypeText.c_str());
                    return false;
                }
                value = value * 16 + static_cast<std::uint32_t>(d);
            }
            // An empty text passes the loop untouched with value 0, so it has to be caught here.
            if (c.TypeText.empty()) {
                Warn("/other needs a type text\n");
                return false;
            }
            st.TypeWord = value;
            st.TypeText = c.TypeText;
            return true;
        }
        case kGroupIndex:
            if (c.Group < 0 || c.Group > 26) return false;
            st.GroupNumber = c.Group;
            // Groups 0 to 26 take the consecutive type words 4029h to 4043h.
            st.TypeWord = 0x4029u + static_cast<std::uint32_t>(c.Group);
            st.TypeText = GroupText(c.Group);
            return true;
        default:
            st.TypeWord = kind->TypeWord;
            st.TypeText = kind->TypeText ? kind->TypeText : "";
            return true;
    }
}

}  // namespace

std::string SessionResult::Text() const {
    std::string all;
    for (const SessionMessage& m : Messages) all += m.Text;
    return all;
}

bool Session::Open(Bytes data, const std::string& name, std::string& message) {
    // Cleared first and set again only at the end, so an image that is not accepted leaves the
    // session closed, even if another was open before.
    open_ = false;
    image_ = BiosImage{};
    image_.Name = name;
    image_.Data = std::move(data);
    if (AcceptImage(image_, message) != OpenImageResult::kOpened) return false;
    LocateRegions(image_);
    // Needs the regions, so it comes after LocateRegions. The result is kept with the image, and
    // the views made by Inspect and Verify reuse it.
    image_.FreeAddress = FindFreeAddress(image_, true);
    image_.FreeAddressLooked = true;
    head_ = ClassifyChainStart(image_);
    // The bytes as opened, kept apart from the working copy that the passes change.
    original_ = image_.Data;
    pendingFreeAddress_.reset();
    // Compressor state from an image opened earlier must not reach into the edits of this one.
    codec_.reset();
    open_ = true;
    return true;
}

ImageSummary Session::Inspect(bool expandAll) const {
    SummaryOptions options;
    options.ExpandAll = expandAll;
    // Works on a copy, because the regions are located afresh after edits and this method may not
    // alter the session.
    BiosImage view = image_;
    LocateRegions(view);
    view.FreeAddress = image_.FreeAddress;
    view.FreeAddressLooked = true;
    return SummarizeImage(view, options);
}

VerifyReport Session::Verify() const {
    BiosImage view = image_;
    LocateRegions(view);
    view.FreeAddress = image_.FreeAddress;
    view.FreeAddressLooked = true;
    return VerifyImage(view, Inspect(true));
}

// Lists the members that a keyword could refer to. It uses the same SetKind as Run, so the choice
// offered agrees with what a later operation works on.
std::vector<MemberSummary> Session::Candidates(const std::string& keyword) const {
    std::vector<MemberSummary> out;
    RunState st;
    Collector quiet;
    // Swallows the warnings of SetKind; a refused keyword simply gives an empty list. That
    // includes /other, since the default choices must supply its type text.
    ScopedMessageSink keep(&quiet);
    if (!SetKind(st, image_, keyword, {})) return out;
    const ImageSummary s = Inspect(false);
    const SlotFamily* family = FamilyOfKind(st.OptionIndex);
    for (const MemberSummary& m : s.Members) {
        const std::uint16_t t = m.Header.TypeWord;
        // A kind with a slot family matches any type word the family holds; the others match their
        // own type word exactly.
        if (family ? family->Holds(t) : t == st.TypeWord) out.push_back(m);
    }
    return out;
}

SessionResult Session::Run(const std::string& keyword, const SessionChoices& choices,
                           const std::function<void(RunState&)>& pass) {
    SessionResult result;
    Collector collector;
    {
        // While this lives, messages of the pass land in the collector. The inner block ends its
        // life before the messages are moved out below.
        ScopedMessageSink keep(&collector);
        // Lends the session's compressor state to this run, so that successive edits share it.
        ScopedCompressorState codec(codec_);
        RunState st;
        PresetAnswers answers(choices);
        st.Ask = &answers;
        st.ExtractedForm = ExtractedFileForm;
        st.Force = choices.Force;
        st.FixRomChecksum = choices.FixRomChecksum;
        st.StandardPalette = choices.StandardPalette;
        st.CellEpa = choices.CellEpa;
        st.Fit = choices.Fit;
        st.Dither = choices.Dither;
        st.Squeeze = choices.Squeeze;
        st.ImageName = image_.Name;
        st.ErrFlag = true;
        if (!open_) {
            Warn("No image is open\n");
        } else if (head_ == ChainHead::kForeign) {
            // The chain start was classified at Open, so this refusal comes before the keyword is
            // even looked up.
            Warn("%s holds no component where its chain of components starts: it is no System BIOS image of the kind "
                 "this program edits\n",
                 image_.Name.c_str());
        } else if (SetKind(st, image_, keyword, choices)) {
            // Taken before the pass so that an exception halfway through can be undone.
            const Bytes before = image_.Data;
            try {
                // A non-compressed CPU code block placed by this or an earlier
                // edit is named by the free-address record when the session closes.
                st.PendingFreeAddress = pendingFreeAddress_;
                pass(st);
                // Skipped when the pass throws, so the address stays in step with the bytes
                // restored in the handler.
                pendingFreeAddress_ = st.PendingFreeAddress;
                // A pass may fail without throwing, by recording a failure or setting AbortFlag;
                // both count here. The bytes are put back only on a CodecError.
                result.Ok = !st.AnyFailure() && !st.AbortFlag;
            } catch (const CodecError& e) {
                image_.Data = before;  // a fatal codec error leaves the image as it was
                Warn("%s\n", e.what());
            }
        }
    }
    result.Messages = std::move(collector.Messages);
    return result;
}

// Gate for operations that change the image; they call it inside the pass, before touching
// anything. It may adjust image_ itself when Force is set.
bool Session::EditAllowed(RunState& st) {
    if (image_.LayoutFound) return true;
    if (st.Force) {
        // As the command line does: the space ends where the erased bytes
        // after the components end.
        image_.AreaEnd = EstimateAreaEnd(image_);
        image_.NcpuSize = ReadNcpuSize(image_, image_.AreaEnd);
        return true;
    }
    Warn("%s has no layout record (*BBSS*): its regions are estimates, and edits are refused without --force\n",
         image_.Name.c_str());
    // Makes AnyFailure true, so Run reports the refused operation as not Ok although the pass
    // returned normally.
    st.RecordFailure(st.OptionIndex);
    return false;
}

SessionResult Session::Add(const std::string& keyword, ByteView file, const std::string& fileName,
                           const SessionChoices& choices) {
    // The add pass takes a pointer to Bytes, not a view, so the file is copied once here and
    // outlives the call.
    const Bytes bytes(file.data(), file.data() + file.size());
    return Run(keyword, choices, [&](RunState& st) {
        if (!EditAllowed(st)) return;
        st.RomFileName = fileName;
        if (const SlotFamily* f = FamilyOfKind(st.OptionIndex); f && f->Isa) {
            // Without a segment, the slots of ISA ROMs placed by the BIOS.
            st.TypeText = "40A4:0";
            st.TypeWord = 0x40A4;
        }
        RunAddPass(image_, st, &bytes);
    });
}

SessionResult Session::Preview(const std::string& keyword, ByteView file, const std::string& fileName, Bytes& png,
                               const SessionChoices& choices) {
    png.clear();
    const Bytes bytes(file.data(), file.data() + file.size());
    // Run restores the bytes only after a CodecError, so the preview keeps its own copy.
    const Bytes before = image_.Data;
    SessionResult result = Run(keyword, choices, [&](RunState& st) {
        if (!EditAllowed(st)) return;
        st.RomFileName = fileName;
        st.PreviewTo = &png;
        RunAddPass(image_, st, &bytes);
        st.PreviewTo = nullptr;
        // Only AbortFlag is cleared; a recorded failure still makes the result not Ok.
        if (!png.empty()) st.AbortFlag = false;  // the pass stops after its preview; that is no refusal
    });
    image_.Data = before;  // a preview never changes the image
    // A pass that went through without producing a picture is no successful preview.
    if (png.empty()) result.Ok = false;
    return result;
}

// Runs a pass for real on the session's image, closes it as Close would, compares summaries, and
// then restores the image, the pending address and the compressor state. The pass must work on
// image_, since that is what gets compared and restored.
SessionDryRun Session::DryRunOf(const std::string& keyword, const SessionChoices& c,
                                const std::function<void(RunState&)>& pass) {
    SessionDryRun run;
    // Everything an edit touches is put back afterwards.
    const BiosImage savedImage = image_;
    const std::optional<std::uint32_t> savedPending = pendingFreeAddress_;
    // The state is moved out and the member reset, so the trial starts with a fresh compressor and
    // cannot disturb the state that later edits go on with.
    CompressorStateHolder savedCodec = std::move(codec_);
    codec_.reset();
    HoldProductFiles(true);
    // The figures before, as the command line takes them: with Force on an
    // image without its layout record, the space ends where the erased bytes
    // after the components end.
    BiosImage start = image_;
    // Without this the free space before would rest on other bounds than the space after, because
    // EditAllowed makes the same estimate on image_ during the run.
    if (!start.LayoutFound && c.Force) {
        start.AreaEnd = EstimateAreaEnd(start);
        start.NcpuSize = ReadNcpuSize(start, start.AreaEnd);
    }
    const ImageSummary before = SummarizeImage(start);
    run.Result = Run(keyword, c, [&](RunState& st) {
        st.DryRun = true;
        if (!EditAllowed(st)) return;
        pass(st);
        // Must be copied out here, because the RunState ends with Run.
        run.SqueezeSaved = st.SqueezeSaved;
    });
    // The closing pass can change the image as well, so the account has to include it. An
    // untouched image is not closed, just as in Close.
    if (image_.Data != savedImage.Data) {
        Collector quiet;
        ScopedMessageSink keep(&quiet);
        RunState st;
        st.PendingFreeAddress = pendingFreeAddress_;
        // A codec failure while closing is dropped here; the account then describes the image as
        // it stands at that point.
        try {
            ClosingPass(image_, st);
        } catch (const CodecError&) {
        }
    }
    // Regions are located again on a copy, since the pass may have moved what follows the
    // components.
    BiosImage edited = image_;
    LocateRegions(edited);
    run.Account = CompareForDryRun(before, SummarizeImage(edited), image_.Data != savedImage.Data);
    // Ok alone is not enough: a pass that finds its component already there succeeds but changes
    // no byte, and so does not count as fitting.
    run.Fits = run.Result.Ok && run.Account.Changed;
    HoldProductFiles(false);
    image_ = savedImage;
    pendingFreeAddress_ = savedPending;
    codec_ = std::move(savedCodec);
    return run;
}

SessionDryRun Session::DryRunAdd(const std::string& keyword, ByteView file, const std::string& fileName,
                                 const SessionChoices& choices) {
    const Bytes bytes(file.data(), file.data() + file.size());
    // Does the same as the pass in Add, including the ISA type word, so that the account matches
    // the real edit. Kept as a variable because it may run twice.
    auto pass = [&](RunState& st) {
        st.RomFileName = fileName;
        if (const SlotFamily* f = FamilyOfKind(st.OptionIndex); f && f->Isa) {
            st.TypeText = "40A4:0";
            st.TypeWord = 0x40A4;
        }
        RunAddPass(image_, st, &bytes);
    };
    SessionDryRun out = DryRunOf(keyword, choices, pass);
    // A second trial with the squeeze is made only if the first did not fit and squeezing was not
    // already on. Its account is dropped; the caller gets the first one with the extra answer.
    if (!out.Fits && !choices.Squeeze && open_) {
        SessionChoices squeezed = choices;
        squeezed.Squeeze = true;
        out.FitsWithSqueeze = DryRunOf(keyword, squeezed, pass).Fits;
    }
    return out;
}

SessionDryRun Session::DryRunMicrocodeAdd(ByteView file, const std::string& fileName, const SessionChoices& choices) {
    MicrocodeOperation op;
    op.Name = fileName;
    op.File.assign(file.data(), file.data() + file.size());
    // The namespace is spelled out because Session has a member of the same name, which would hide
    // the free function.
    return DryRunOf("/cpucode", choices, [&](RunState& st) { modfuse::EditMicrocode(image_, st, {op}); });
}

SessionResult Session::Release(const std::string& keyword, const SessionChoices& choices) {
    return Run(keyword, choices, [&](RunState& st) {
        if (!EditAllowed(st)) return;
        ReleaseOrExtract(image_, st, false);
    });
}

SessionResult Session::Extract(const std::string& keyword, Bytes& out, const SessionChoices& choices) {
    out.clear();
    return Run(keyword, choices, [&](RunState& st) {
        // No EditAllowed here: an extract only reads, so it also works on an image without a
        // layout record.
        st.ExtractTo = &out;
        ReleaseOrExtract(image_, st, true);
    });
}

SessionResult Session::EditMicrocode(const std::vector<MicrocodeOperation>& operations, const SessionChoices& choices) {
    return Run("/cpucode", choices, [&](RunState& st) {
        if (!EditAllowed(st)) return;
        modfuse::EditMicrocode(image_, st, operations);
    });
}

SessionResult Session::AddMicrocode(ByteView file, const std::string& fileName, const SessionChoices& choices) {
    MicrocodeOperation op;
    op.Name = fileName;
    op.File.assign(file.data(), file.data() + file.size());
    return EditMicrocode({op}, choices);
}

SessionResult Session::RemoveMicrocode(const std::string& selector, const SessionChoices& choices) {
    MicrocodeOperation op;
    op.What = MicrocodeOperation::kRemove;
    op.Name = selector;
    // Checked before Run, so a malformed selector never reaches the pass. On success the signature
    // and platform mask are filled into the operation.
    if (!ParseUpdateSelector(selector, op.Signature, op.Platforms)) {
        SessionResult result;
        result.Messages.push_back({Channel::kConsole, "\"" + selector + "\" is no signature: give it in hexadecimal, with a "
                                                      "platform mask after a slash if wanted (686, 0x00000686/0x10)\n"});
        return result;
    }
    return EditMicrocode({op}, choices);
}

std::string Session::MicrocodeTable() const { return open_ ? MicrocodeTableText(Inspect(false)) : std::string(); }

// Returns copies of the bytes, because the records pointed to belong to the local summary and end
// with it.
std::vector<std::pair<std::string, Bytes>> Session::MicrocodeFiles() const {
    std::vector<std::pair<std::string, Bytes>> out;
    if (!open_) return out;
    const ImageSummary s = Inspect(false);
    for (const MicrocodeFile& f : modfuse::MicrocodeFiles(s)) out.emplace_back(f.Name, f.Record->Data);
    return out;
}

SessionResult Session::Close() {
    SessionResult result;
    Collector collector;
    {
        ScopedMessageSink keep(&collector);
        // Closing an unchanged image counts as success; only a session without an image, or a
        // codec error below, gives false.
        result.Ok = open_;
        // A session whose passes all refused, failed or found their component
        // already there leaves the image byte for byte.
        if (open_ && Changed()) {
            RunState st;
            // Hands the closing pass the address left by the edits, so the free-address record can
            // name a newly placed CPU code block.
            st.PendingFreeAddress = pendingFreeAddress_;
            try {
                ClosingPass(image_, st);
            } catch (const CodecError& e) {
                Warn("%s\n", e.what());
                result.Ok = false;
            }
        } else if (open_) {
            Note("%s was left as it was\n", image_.Name.c_str());
        }
    }
    result.Messages = std::move(collector.Messages);
    return result;
}

}  // namespace modfuse
