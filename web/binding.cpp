// The engine's session for the page, through embind. Every call answers in
// JSON text (or bytes), and every message is handed back as the engine words
// it; the page only shows them. Undo is the page's: it keeps the bytes of each
// step and opens them again.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/catalogue.h"
#include "core/names.h"
#include "core/option_rom.h"
#include "engine/pci_names.h"
#include "engine/session.h"
#include "engine/summary_json.h"
#include "payload/picture.h"
#include "payload/rom_checks.h"

namespace {

using Json = nlohmann::ordered_json;
using emscripten::val;
using namespace modfuse;

Bytes BytesOf(const val& array) { return emscripten::convertJSArrayToNumberVector<std::uint8_t>(array); }

val ArrayOf(const Bytes& bytes) {
    // A copy that the page owns: the engine's memory may move when it grows.
    val view(emscripten::typed_memory_view(bytes.size(), bytes.data()));
    return val::global("Uint8Array").new_(view);
}

const char* ChannelName(Channel c) {
    switch (c) {
        case Channel::kReport: return "report";
        case Channel::kConsole: return "console";
        case Channel::kDiagnostic: return "diagnostic";
        case Channel::kReportLine: return "report";
        case Channel::kNote: return "note";
    }
    return "report";
}

// The command line's options that a message may name. The page has a
// control of its own for each and shows its words in their place.
constexpr const char* kNamedOptions[] = {
    "--fix-rom-checksum", "--force", "--squeeze", "--fit", "--dither", "--logo-palette", "--epa-form", "--slot",
    "--preview", "--dry-run", "--microcode-add", "--microcode-remove", "--microcode-extract", "--microcode", "--name",
};

// The options named in a line, each once, longest match first ("--microcode-add"
// is not also "--microcode").
Json OptionsNamed(const std::string& line) {
    Json out = Json::array();
    std::vector<bool> taken(line.size(), false);
    for (const char* option : kNamedOptions) {
        const std::string o = option;
        for (std::size_t at = line.find(o); at != std::string::npos; at = line.find(o, at + 1)) {
            const std::size_t end = at + o.size();
            const bool whole = end == line.size() || !(std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-');
            if (!whole || taken[at]) continue;
            for (std::size_t i = at; i < end; ++i) taken[i] = true;
            if (std::find(out.begin(), out.end(), Json(o)) == out.end()) out.push_back(o);
        }
    }
    return out;
}

// What a line is to the person who made the edit: "done" (the report of an
// edit that went through), "note" (information), "warning" (something to
// know about an edit that went through) or "refusal" (why it did not).
const char* KindOf(Channel c, bool ok) {
    switch (c) {
        case Channel::kConsole: return ok ? "warning" : "refusal";
        case Channel::kNote:
        case Channel::kDiagnostic: return "note";
        case Channel::kReport:
        case Channel::kReportLine: return ok ? "done" : "note";
    }
    return "note";
}

// Each message line by line, with its channel, its kind and the options it
// names. A report line that the codec's progress dots interrupt ("Adding
// x.rom ", "....", " 44.5%") is one line: the dots are progress only.
Json MessagesJson(const std::vector<SessionMessage>& list, bool ok) {
    Json messages = Json::array();
    auto push = [&](Channel on, const std::string& line) {
        if (line.find_first_not_of(" \r") == std::string::npos) return;
        messages.push_back({{"channel", ChannelName(on)},
                            {"kind", KindOf(on, ok)},
                            {"options", OptionsNamed(line)},
                            {"text", line + "\n"}});
    };
    std::string pending;  // a report line not ended yet
    Channel pendingOn = Channel::kReport;
    for (const SessionMessage& m : list) {
        const bool dots = m.On == Channel::kDiagnostic && m.Text.find_first_not_of(". ") == std::string::npos;
        if (dots) continue;
        std::string text = m.Text;
        if (!pending.empty()) {
            if (m.On == pendingOn) {
                text = pending + text;
            } else {
                push(pendingOn, pending);
            }
            pending.clear();
        }
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                pending = text.substr(start);
                pendingOn = m.On;
                break;
            }
            push(m.On, text.substr(start, end - start));
            start = end + 1;
        }
    }
    if (!pending.empty()) push(pendingOn, pending);
    return messages;
}

std::string ResultJson(const SessionResult& r) {
    return Json{{"ok", r.Ok}, {"messages", MessagesJson(r.Messages, r.Ok)}}.dump(-1, ' ', false,
                                                                              Json::error_handler_t::replace);
}

Json MemberJsonOf(const MemberSummary& m) {
    std::string label = m.Label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return Json{{"label", label},
                {"name", PrintableName(m.Header.MemberName)},
                {"type_word", m.Header.TypeWord},
                {"slot", m.Slot ? Json(std::string(1, *m.Slot)) : Json(nullptr)},
                {"offset", m.Offset},
                {"extent", m.ListedExtent}};
}

// The dry run of an add: what it would change, and whether it fits.
std::string DryRunJson(const SessionDryRun& d) {
    Json changes = Json::array();
    for (const DryRunChange& c : d.Account.Changes) {
        const char* action = c.Action == DryRunChange::kAdd ? "add" : c.Action == DryRunChange::kReplace ? "replace" : "release";
        changes.push_back({{"action", action}, {"line", std::string(DryRunVerb(c.Action)) + " " + c.Described},
                           {"member", MemberJsonOf(c.Member)}});
    }
    return Json{{"ok", d.Result.Ok},
                {"fits", d.Fits},
                {"fits_with_squeeze", d.FitsWithSqueeze ? Json(*d.FitsWithSqueeze) : Json(nullptr)},
                {"changed", d.Account.Changed},
                {"changes", changes},
                {"free_before", d.Account.FreeBefore},
                {"free_after", d.Account.FreeAfter},
                {"squeeze_saved", d.SqueezeSaved},
                {"messages", MessagesJson(d.Result.Messages, d.Result.Ok)}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

SessionChoices ChoicesOf(const std::string& text) {
    SessionChoices c;
    if (text.empty()) return c;
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return c;
    if (j.contains("slot") && j["slot"].is_string()) c.Slot = j["slot"].get<std::string>();
    if (j.contains("force") && j["force"].is_boolean()) c.Force = j["force"].get<bool>();
    if (j.contains("fixRomChecksum") && j["fixRomChecksum"].is_boolean()) c.FixRomChecksum = j["fixRomChecksum"].get<bool>();
    if (j.contains("standardPalette") && j["standardPalette"].is_boolean()) c.StandardPalette = j["standardPalette"].get<bool>();
    if (j.contains("cellEpa") && j["cellEpa"].is_boolean()) c.CellEpa = j["cellEpa"].get<bool>();
    if (j.contains("fit") && j["fit"].is_boolean()) c.Fit = j["fit"].get<bool>();
    if (j.contains("dither") && j["dither"].is_boolean()) c.Dither = j["dither"].get<bool>();
    if (j.contains("typeText") && j["typeText"].is_string()) c.TypeText = j["typeText"].get<std::string>();
    if (j.contains("group") && j["group"].is_number_integer()) c.Group = j["group"].get<int>();
    if (j.contains("squeeze") && j["squeeze"].is_boolean()) c.Squeeze = j["squeeze"].get<bool>();
    return c;
}

std::string Trimmed(const char* s) {
    std::string t = s ? s : "";
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// A line that tells a person what a kind takes, from its catalogue entry.
std::string Description(const ComponentKind& k) {
    std::string name = Trimmed(k.ListingName);
    const std::size_t cut = name.find('[');
    if (cut != std::string::npos) name = name.substr(0, cut);
    if (k.Flags & kVgaFamily) return "VGA option ROM, in one of the slots 1 to 6";
    if (k.Flags & kPciFamily) return "PCI option ROM, in one of the slots A to Z";
    if (k.Flags & kRunsAsPci) return "PCI option ROM (added as /pci)";
    if (k.Flags & kIsaFamily) return "ISA option ROM, in a slot A to D or 1 to 4";
    if (k.Flags & kBootVga) return "VGA ROM placed in the boot block";
    if (k.Flags & kOther) return "any member, by its type text (such as 4027:0)";
    if (k.Flags & kGroup) return "group member, by its number 0 to 26";
    if (k.Flags & kMibDocument) return name + ": a text document";
    if (k.Flags & kJpeg) return name + ": a JPEG picture";
    if (k.Flags & kStored) return name + ": a file stored without compression";
    if (k.Flags & kNonCompressedCpuCode) return "raw CPU code in the non-compressed block";
    if (k.Flags & kTakenAsIs) return name + ": a file taken as it is";
    if (k.Flags & kOsbBitmap) return name + ": a 16- or 256-colour BMP picture";
    if (k.Flags & kLogoPicture) return name + ": a picture (PNG, JPEG, GIF, BMP or TGA)";
    if (k.Flags & kDefaultPayload) return name + ": a file compressed as it is";
    return name + ": a file compressed as it is";
}

class WebSession {
public:
    std::string Open(const val& data, const std::string& name) {
        std::string message;
        const bool ok = session_.Open(BytesOf(data), name, message);
        return Json{{"ok", ok}, {"message", message}, {"note", ok ? session_.OpenNote() : std::string()}}.dump(
            -1, ' ', false, Json::error_handler_t::replace);
    }
    std::string Summary() const { return SummaryJson(session_.Inspect(true)); }
    std::string Verify() const {
        return VerifyJson(session_.Verify(), session_.Name());
    }
    std::string Candidates(const std::string& keyword) const {
        Json out = Json::array();
        for (const MemberSummary& m : session_.Candidates(keyword)) {
            out.push_back({{"index", m.Index},
                           {"offset", m.Offset},
                           {"label", Trimmed(m.Label.c_str())},
                           {"slot", m.Slot ? Json(std::string(1, *m.Slot)) : Json(nullptr)}});
        }
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string Add(const std::string& keyword, const val& file, const std::string& fileName, const std::string& choices) {
        const Bytes bytes = BytesOf(file);
        return ResultJson(session_.Add(keyword, ByteView(bytes), fileName, ChoicesOf(choices)));
    }
    // What the add would do, worked out on a copy: the image stays as it is.
    std::string DryRunAdd(const std::string& keyword, const val& file, const std::string& fileName,
                          const std::string& choices) {
        const Bytes bytes = BytesOf(file);
        return DryRunJson(session_.DryRunAdd(keyword, ByteView(bytes), fileName, ChoicesOf(choices)));
    }
    // What the add would show on the board: the messages, and the PNG file in previewed().
    std::string Preview(const std::string& keyword, const val& file, const std::string& fileName,
                        const std::string& choices) {
        const Bytes bytes = BytesOf(file);
        return ResultJson(session_.Preview(keyword, ByteView(bytes), fileName, preview_, ChoicesOf(choices)));
    }
    val Previewed() const { return ArrayOf(preview_); }
    std::string Release(const std::string& keyword, const std::string& choices) {
        return ResultJson(session_.Release(keyword, ChoicesOf(choices)));
    }
    std::string Extract(const std::string& keyword, const std::string& choices) {
        return ResultJson(session_.Extract(keyword, extracted_, ChoicesOf(choices)));
    }
    val Extracted() const { return ArrayOf(extracted_); }
    std::string MicrocodeTable() const { return session_.MicrocodeTable(); }
    std::string MicrocodeAdd(const val& file, const std::string& fileName, const std::string& choices) {
        const Bytes bytes = BytesOf(file);
        return ResultJson(session_.AddMicrocode(ByteView(bytes), fileName, ChoicesOf(choices)));
    }
    std::string MicrocodeDryRunAdd(const val& file, const std::string& fileName, const std::string& choices) {
        const Bytes bytes = BytesOf(file);
        return DryRunJson(session_.DryRunMicrocodeAdd(ByteView(bytes), fileName, ChoicesOf(choices)));
    }
    std::string MicrocodeRemove(const std::string& selector, const std::string& choices) {
        return ResultJson(session_.RemoveMicrocode(selector, ChoicesOf(choices)));
    }
    // The names (and sizes) of the records as files; microcodeFile(i) gives the bytes of one.
    std::string MicrocodeFiles() {
        files_ = session_.MicrocodeFiles();
        Json out = Json::array();
        for (const auto& [name, data] : files_) out.push_back({{"name", name}, {"size", data.size()}});
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    val MicrocodeFile(unsigned index) const { return ArrayOf(index < files_.size() ? files_[index].second : Bytes()); }
    std::string Close() { return ResultJson(session_.Close()); }
    val Data() const { return ArrayOf(session_.Data()); }
    bool Changed() const { return session_.Changed(); }
    bool TakesBootVga() const { return session_.TakesBootVga(); }

private:
    Session session_;
    Bytes extracted_;
    Bytes preview_;
    std::vector<std::pair<std::string, Bytes>> files_;
};

// The catalogue's kinds that the page offers: keyword, listing name, what it
// takes and whether it names slots.
std::string KindsJson() {
    std::size_t count = 0;
    const ComponentKind* kinds = Kinds(count);
    Json out = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const ComponentKind& k = kinds[i];
        if (k.Flags & kListing) continue;
        const bool slots = k.Flags & (kVgaFamily | kPciFamily | kIsaFamily | kRunsAsPci);
        out.push_back({{"keyword", k.Keyword},
                       {"name", Trimmed(k.ListingName)},
                       {"description", Description(k)},
                       {"slots", slots},
                       {"logo", (k.Flags & kLogoPicture) != 0},
                       {"other", (k.Flags & kOther) != 0},
                       {"group", (k.Flags & kGroup) != 0},
                       {"boot_vga", (k.Flags & kBootVga) != 0}});
    }
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Version() { return MODFUSE_VERSION; }

// The text of pci.ids, which the page loads itself; the names of the
// summaries from then on come from it.
void SetPciIds(const std::string& text) { UsePciIdsText(text); }

// Whether an add of this kind (and, for /other, this type text) takes an
// option ROM, whose checks then apply.
bool TakesOptionRom(const std::string& keyword, const std::string& typeText) {
    RunState st;
    st.OptionIndex = LookupKeyword(keyword);
    const ComponentKind* kind = FindKind(st.OptionIndex);
    if (kind && (kind->Flags & kRunsAsPci)) return true;
    st.TypeWord = static_cast<std::uint32_t>(std::strtoul(typeText.c_str(), nullptr, 16));
    return IsOptionRomPass(st);
}

// What a ROM file says about itself, before it is added: the `rom` object of
// a member (docs/json.md), or null for a file without the ROM signature.
std::string ExamineRom(const val& file) {
    const Bytes bytes = BytesOf(file);
    const OptionRomInfo info = ExamineOptionRom(ByteView(bytes));
    return info.Signature ? OptionRomJsonText(info) : std::string("null");
}

// The kind of picture the engine reads itself ("PNG", "JPEG", ...), or an
// empty string for a file it does not know.
std::string PictureFormat(const val& file, const std::string& name) {
    const Bytes bytes = BytesOf(file);
    return PictureFormatOf(ByteView(bytes), name);
}

// Pixels that the browser decoded (RGBA, top row first), as a PNG file that
// the engine's picture conversion then takes as any other picture: the
// transparent parts on black, as the engine draws them. Empty when the sizes
// do not match the pixels or exceed what a picture may have.
val PictureFromPixels(const val& rgba, int width, int height) {
    const Bytes pixels = BytesOf(rgba);
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return ArrayOf(Bytes());
    RgbPicture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        auto over = [a](std::uint8_t c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
        picture.Pixels.push_back(Rgb{over(pixels[i]), over(pixels[i + 1]), over(pixels[i + 2])});
    }
    return ArrayOf(EncodePng(picture));
}

}  // namespace

EMSCRIPTEN_BINDINGS(modfuse) {
    emscripten::class_<WebSession>("Session")
        .constructor<>()
        .function("open", &WebSession::Open)
        .function("summary", &WebSession::Summary)
        .function("verify", &WebSession::Verify)
        .function("candidates", &WebSession::Candidates)
        .function("add", &WebSession::Add)
        .function("dryRunAdd", &WebSession::DryRunAdd)
        .function("preview", &WebSession::Preview)
        .function("previewed", &WebSession::Previewed)
        .function("release", &WebSession::Release)
        .function("extract", &WebSession::Extract)
        .function("extracted", &WebSession::Extracted)
        .function("microcodeTable", &WebSession::MicrocodeTable)
        .function("microcodeAdd", &WebSession::MicrocodeAdd)
        .function("microcodeDryRunAdd", &WebSession::MicrocodeDryRunAdd)
        .function("microcodeRemove", &WebSession::MicrocodeRemove)
        .function("microcodeFiles", &WebSession::MicrocodeFiles)
        .function("microcodeFile", &WebSession::MicrocodeFile)
        .function("close", &WebSession::Close)
        .function("data", &WebSession::Data)
        .function("changed", &WebSession::Changed)
        .function("takesBootVga", &WebSession::TakesBootVga);
    emscripten::function("kinds", &KindsJson);
    emscripten::function("version", &Version);
    emscripten::function("setPciIds", &SetPciIds);
    emscripten::function("examineRom", &ExamineRom);
    emscripten::function("takesOptionRom", &TakesOptionRom);
    emscripten::function("pictureFormat", &PictureFormat);
    emscripten::function("pictureFromPixels", &PictureFromPixels);
}
