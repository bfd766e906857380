#include "cli/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "cli/driver_state.h"
#include "cli/outputs.h"
#include "cli/prompts.h"
#include "image/closing.h"
#include "image/layout.h"
#include "image/release_extract.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "payload/microcode_update.h"
#include "payload/payload_rules.h"
#include "payload/prepare.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/process.h"
#include "cli/list_view.h"
#include "cli/listing.h"
#include "core/names.h"
#include "cli/microcode_options.h"
#include "engine/dry_run.h"
#include "engine/microcode_view.h"

namespace modfuse {
namespace {

constexpr int kListingIndex = 7;
constexpr int kOtherIndex = 4;
constexpr int kGroupIndex = 53;
constexpr int kIsaIndex = 17;
constexpr int kBtVgaIndex = 37;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return i == a.size() && b[i] == 0;
}

bool StartsWithIgnoringCase(const std::string& a, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= a.size() || Lower(a[i]) != Lower(prefix[i])) return false;
    return true;
}

// Leading decimal digits of a text; none gives 0. Large values saturate.
std::uint32_t LeadingNumber(const std::string& text, std::size_t from = 0) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The names by which the final report names the failed kinds. A kind whose
// short name is empty (the boot-block VGA ROM) is named by its keyword.
std::string ErrorName(int bit) {
    std::string name = KindName(bit + 1);
    if (name.empty()) {
        if (const ComponentKind* kind = FindKind(bit + 1)) {
            for (const char* c = kind->Keyword + 1; *c; ++c) name.push_back(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        }
    }
    return name;
}

// "/group7" as a keyword: the number goes to GroupNumber and the argument
// counts as "/group" from then on. Gives false for a number without a group
// text, after the refusal was printed.
bool TakeGroupNumber(DriverState& st, std::size_t index) {
    std::string& arg = st.Args[index];
    if (!StartsWithIgnoringCase(arg, "/group")) return true;
    if (arg.size() == 6) {
        st.GroupNumber = 0;
        return true;
    }
    std::uint32_t n = LeadingNumber(arg, 6);
    if (n > 26) {
        Out("Input parameter %s error.", arg.c_str());
        return false;
    }
    st.GroupNumber = static_cast<int>(n);
    arg = "/group";
    return true;
}

bool MayStandAlone(int k) {
    const ComponentKind* kind = FindKind(k);
    return kind && (kind->Flags & kMayStandAlone);
}

// How argument 0 is shown on the usage screens.
std::string ProgramName(const std::string& arg0, bool& longForm) {
    longForm = arg0.size() >= 20;
    if (!longForm) return arg0;
    std::size_t cut = arg0.find_last_of('\\');
    bool driveLetter = arg0.size() >= 2 && arg0[1] == ':' &&
                       ((arg0[0] >= 'A' && arg0[0] <= 'Z') || (arg0[0] >= 'a' && arg0[0] <= 'z'));
    if (driveLetter || cut != std::string::npos) {
        return arg0.substr(cut == std::string::npos ? 0 : cut + 1);
    }
    // Paths in the other form, such as /usr/local/bin/modfuse: the last component.
    cut = arg0.find_last_of('/');
    longForm = false;
    return cut == std::string::npos ? arg0 : arg0.substr(cut + 1);
}

void ShowUsage(const std::string& arg0) {
    bool longForm = false;
    std::string name = ProgramName(arg0, longForm);
    const char* n = name.c_str();
    char drive = arg0.empty() ? ' ' : arg0[0];
    auto named = [&](const char* tail, bool newline) {
        if (longForm) Out("%c:\\...\\%s%s\n", drive, n, tail);
        else Out(newline ? "%s%s\n" : "%s%s", n, tail);
    };
    Out("Syntax:\n");
    Out("     ");
    named(" InputFile [/other] [8000:0] [RomFile|Release|Extract]", true);
    Out("     ");
    named(" InputFile [/D|logo|vga....] [RomFile|Release|Extract]", true);
    Out("          InputFile   : System BIOS to be added with Option ROMs\n");
    Out("          /D          : For display all combined ROMs informations in BIOS\n");
    Out("          /epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n");
    Out("          /logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n");
    Out("          /osb_logo|osb_logo1-7: Add OSB LOGO BitMap to System BIOS\n");
    Out("          /osb_bmp|osb_bmp1-7: Add OSB CPU BitMap to System BIOS\n");
    Out("          /oem0-7     : Add special OEM ROM to System BIOS\n");
    Out("          /err        : Return error code after executed\n");
    Out("          /btvga      : Add VGA ROM to Boot Rom Block Area.\n");
    Out("          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])\n");
    Out("          /vga, /logo, /pci, /tvkflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n");
    Out("          /hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group, /NoCompress\n");
    Out("          /jpeg|jpeg1-3: Add JPEG LOGO to System BIOS\n");
    Out("          /rpb        : Add RPB ROM to System BIOS\n");
    Out("          /ver        : Add version table of source code to System BIOS\n");
    Out("          /jpeg_eng   : Add JPEG engine to System BIOS\n");
    Out("          /nc_cpucode : Add non-compress cpu code\n");
    Out("  - Page - [Press any key....]\n");
    WaitForKey();
    Out("          /srom0-4    : Add software ROM\n");
    Out("          /setup0-1   : Add setup ROM\n");
    Out("          /biosf0-9     : Add BIOS feature ROM\n");
    Out("          /GV3            : Add GV3 ROM\n");
    Out("          RomFile     : File name of option ROM to add-in\n");
    Out("          noreserve   : No reserve system color for BMP logo\n");
    Out("          Release     : Release option ROM in current system BIOS\n");
    Out("          Extract     : Extract option ROM to File in current system BIOS\n");
    Out("                      <<< Examples >>>\n");
    Out("            ");
    named(" 6a69s000.bin /D", true);
    Out("            ");
    named(" 6a69s000.bin /VGA filename", true);
    Out("            ");
    named(" 6a69s000.bin /VGA filename /ERR", false);
}

// The catalogue step: sets the pass's TypeWord and TypeText. False ends the
// processing of the command line.
bool CatalogueStep(DriverState& st, const BiosImage& image) {
    const int k = st.OptionIndex;
    const ComponentKind* kind = FindKind(k);
    if (!kind) return false;
    if (kind->Flags & kRunsAsPci) {
        // /ncr and /aha add to the PCI family, as /pci does.
        std::size_t count = 0;
        const ComponentKind* kinds = Kinds(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!(kinds[i].Flags & kPciFamily)) continue;
            st.OptionIndex = kinds[i].OptionIndex;
            st.TypeWord = kinds[i].TypeWord;
            st.TypeText = kinds[i].TypeText;
        }
        return true;
    }
    switch (k) {
        case kListingIndex:
            st.TypeWord = 0xFFFF;
            return true;
        case kBtVgaIndex:
            if (!image.LargeLayout) {
                Con("%s has no boot block that takes a VGA ROM (its layout record names none); /btvga is refused\n",
                    image.Name.c_str());
                st.RecordFailure(k);
                return false;
            }
            st.TypeWord = 0xFFFF;
            return true;

        case kOtherIndex: {
            if (st.Cursor + 1 >= st.Args.size()) {
                Out("Input parameter %s error.", st.Args[st.Cursor].c_str());
                st.RecordFailure(k);
                return false;
            }
            const std::string& text = st.Args[st.Cursor + 1];
            std::uint32_t value = 0;
            for (char c : text) {
                if (c == ':') break;
                int d = HexDigit(c);
                if (d < 0) {
                    Out("Input parameter %s error.", text.c_str());
                    st.RecordFailure(k);
                    return false;
                }
                value = value * 16 + static_cast<std::uint32_t>(d);
            }
            st.TypeWord = value;
            st.TypeText = text;
            st.Cursor += 1;
            return true;
        }
        case kGroupIndex:
            st.TypeWord = 0x4029u + static_cast<std::uint32_t>(st.GroupNumber);
            st.TypeText = GroupText(st.GroupNumber);
            return true;
        default:
            st.TypeWord = kind->TypeWord;
            st.TypeText = kind->TypeText;
            return true;
    }
}

// The /isa segment argument after the RomFile. False ends the processing.
bool SegmentStep(DriverState& st) {
    st.Segment = 0;
    st.SegmentConsumed = false;
    st.TypeText = "40A4:0";
    st.TypeWord = 0x40A4;
    if (st.Cursor + 2 >= st.Args.size()) return true;
    const std::string& arg = st.Args[st.Cursor + 2];
    std::uint32_t value = 0;
    for (char c : arg) {
        if (c == ':' || c == '/') break;
        int d = HexDigit(c);
        if (d < 0) {
            Out("Input parameter %s error.", arg.c_str());
            st.RecordFailure(st.OptionIndex);
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    st.Segment = static_cast<std::uint16_t>(value);
    if (value != 0) {
        st.TypeText = "40A0:0";
        st.TypeWord = 0x40A0;
        st.SegmentConsumed = true;
    }
    return true;
}

// A RomFile must be a regular file that can be read; a FIFO or a device is
// refused without waiting on it.
bool RomFileOpens(const std::string& name) {
    Bytes probe;
    return ReadFilePrefix(name, 1, probe);
}

std::string ForeignImageLine(const BiosImage& image) {
    char at[16];
    std::snprintf(at, sizeof at, "%05X", static_cast<unsigned>(image.ChainStart));
    return image.Name + " holds no component at " + at +
           "h, where its chain of components starts: it is no System BIOS image of the kind this program edits";
}

// Whether a pass that changes the image may run on it. An image whose chain
// start holds neither a member nor the end marker is no image of the kind
// this program edits; one without its layout record is edited only with
// --force, since its regions are estimates.
bool EditAllowed(DriverState& st, const BiosImage& image, ChainHead head) {
    if (head == ChainHead::kForeign) {
        Con("%s\n", ForeignImageLine(image).c_str());
    } else if (!image.LayoutFound && !st.Force) {
        Con("%s has no layout record (*BBSS*): its regions are estimates, and edits are refused without --force\n",
            image.Name.c_str());
    } else {
        return true;
    }
    st.RecordFailure(st.OptionIndex);
    return false;
}

void RunPass(DriverState& st, BiosImage& image, ChainHead head) {
    st.AbortFlag = false;
    st.RomFileName.clear();
    st.Segment = 0;
    st.SegmentConsumed = false;
    st.LastPassWasListing = false;
    st.OptionIndex = LookupKeyword(st.Args[st.Cursor]);

    if (!CatalogueStep(st, image)) {
        st.AbortFlag = true;
        return;
    }

    bool usedOperand = false;
    const bool hasNext = st.Cursor + 1 < st.Args.size() && LookupKeyword(st.Args[st.Cursor + 1]) == 0;
    if (st.OptionIndex == kListingIndex) {
        // The listing takes no operand; what follows is read as the next keyword.
        if (head == ChainHead::kForeign) {
            Con("%s\n", ForeignImageLine(image).c_str());
            st.RecordFailure(st.OptionIndex);
        } else {
            ListComponents(image, st);
        }
        st.LastPassWasListing = true;
    } else if (hasNext) {
        usedOperand = true;
        const std::string& operand = st.Args[st.Cursor + 1];
        const bool extract = EqualsIgnoringCase(operand, "extract");
        if (!extract && !EditAllowed(st, image, head)) {
            // refused; the message is out
        } else if (extract && head == ChainHead::kForeign) {
            Con("%s\n", ForeignImageLine(image).c_str());
            st.RecordFailure(st.OptionIndex);
        } else if (extract || EqualsIgnoringCase(operand, "release")) {
            ReleaseOrExtract(image, st, extract);
        } else {
            st.RomFileName = operand;
            if (!RomFileOpens(operand)) {
                Con("Can't open %s file\n", operand.c_str());
                Con("\n");
                st.RecordFailure(st.OptionIndex);
                st.AbortFlag = true;
            } else if (st.OptionIndex == kIsaIndex && !SegmentStep(st)) {
                st.AbortFlag = true;
            } else {
                RunAddPass(image, st, true);
            }
        }
    } else {
        const ComponentKind* kind = FindKind(st.OptionIndex);
        if (kind && (kind->Flags & kDefaultPayload)) {
            if (EditAllowed(st, image, head)) RunAddPass(image, st, false);
        } else {
            Con("\n");
            st.RecordFailure(st.OptionIndex);
        }
    }

    st.Cursor += usedOperand ? 2 : 1;
    if (st.SegmentConsumed) st.Cursor += 1;
}

}  // namespace

ArgumentForm DecideArgumentForm(DriverState& st) {
    const std::size_t argc = st.Args.size();
    for (std::size_t i = 1; i < argc; ++i)
        if (EqualsIgnoringCase(st.Args[i], "/err")) st.ErrFlag = true;
    st.Cursor = 1;
    if (argc <= 1) return ArgumentForm::kUsage;

    // A keyword first (the image named by _last) or the image's name first.
    if (!TakeGroupNumber(st, 1)) return ArgumentForm::kStopped;
    int k = LookupKeyword(st.Args[1]);
    if (k >= 56 && k <= 63) {
        for (std::size_t i = 1; i < argc; ++i)
            if (EqualsIgnoringCase(st.Args[i], "noreserve")) st.NoReserve = true;
        if (argc - 1 == 4) {
            st.OsbNumbers.given = true;
            st.OsbNumbers.first = LeadingNumber(st.Args[3]);
            st.OsbNumbers.second = LeadingNumber(st.Args[4]);
        }
    }
    if (argc - 1 == 1 && !MayStandAlone(k)) k = 0;
    if (k != 0) {
        const std::optional<std::string> last = EnvironmentValue("_last");
        if (!last) return ArgumentForm::kNoLastVariable;
        st.ImageName = *last + ".bin";
        st.Cursor = 1;
    } else if (argc - 1 >= 2) {
        st.ImageName = st.Args[1];
        st.Cursor = 2;
        if (!TakeGroupNumber(st, 2)) return ArgumentForm::kStopped;
        k = LookupKeyword(st.Args[2]);
        if (argc - 1 == 2 && !MayStandAlone(k)) k = 0;
    }
    // /D must be the last argument.
    if (k != 0 && LookupKeyword(st.Args[st.Cursor]) == kListingIndex && st.Cursor + 1 < argc) k = 0;
    return k == 0 ? ArgumentForm::kUsage : ArgumentForm::kImage;
}

namespace {

// The long options of the console front end that are no concern of the passes.
struct FrontOptions {
    bool Help = false, Version = false;
    bool Json = false, Map = false, Verify = false;
    bool List = false;  // --list: the listing for people
    std::optional<std::string> Output;  // --output: the edited image goes here
    std::optional<std::string> Preview;  // --preview: what the board will show goes here, as PNG
    // --microcode, --microcode-add, --microcode-remove and --microcode-extract.
    bool Microcode = false;
    std::vector<MicrocodeOperation> MicrocodeEdits;  // the files are read when the run starts
    std::optional<std::string> MicrocodeExtract;
};

// What a run does to its image: a run whose passes are all listings and
// extracts only reads it. Decided before the image is opened, so that the
// lock and the read-only check fit; in doubt, a run writes.
bool RunMayWrite(const DriverState& st) {
    const std::size_t argc = st.Args.size();
    for (std::size_t i = st.Cursor; i < argc;) {
        const int k = LookupKeyword(st.Args[i]);
        if (k == kListingIndex) {
            ++i;
            continue;
        }
        const std::size_t operand = i + (k == kOtherIndex ? 2 : 1);
        if (k == 0 || operand >= argc || !EqualsIgnoringCase(st.Args[operand], "extract")) return true;
        i = operand + 1;
    }
    return false;
}

// The names of what failed, for the summary line and the report.
std::string FailureSummary(const DriverState& st) {
    std::string text;
    auto add = [&](const std::string& what) {
        if (!text.empty()) text += ", ";
        text += what;
    };
    for (int bit = 0; bit < kKindCount; ++bit)
        if (st.ErrorBits.test(static_cast<std::size_t>(bit))) add(ErrorName(bit));
    for (const std::string& what : st.RunFailures) add(what);
    return text;
}

// What the passes of a dry run would change: the members added, replaced and
// released, and the free space before and after.
void ReportDryRun(const ImageSummary& before, const ImageSummary& after, bool changed) {
    const DryRunAccount account = CompareForDryRun(before, after, changed);
    OutWhole("\nDry run: nothing was written.%s\n", changed ? "" : " The image would stay as it is.");
    for (const DryRunChange& c : account.Changes) OutWhole("  %s %s\n", DryRunVerb(c.Action), c.Described.c_str());
    OutWhole("  free space: %llu bytes before, %llu bytes after\n", static_cast<unsigned long long>(account.FreeBefore),
             static_cast<unsigned long long>(account.FreeAfter));
}

// Opens the image under its lock and checks that it is one. kNotFound leaves
// the message to the caller; every other refusal is said here.
enum class Opened { kYes, kNotFound, kRefused };
Opened OpenImage(const std::string& name, bool forWriting, ImageFile& file, BiosImage& image) {
    image.Name = name;
    std::string message;
    switch (file.Open(name, forWriting, image.Data, message)) {
        case ImageFile::Status::kOpened:
            break;
        case ImageFile::Status::kNotFound:
            return Opened::kNotFound;
        default:
            Con("%s\n", message.c_str());
            return Opened::kRefused;
    }
    if (AcceptImage(image, message) != OpenImageResult::kOpened) {
        Con("%s\n", message.c_str());
        return Opened::kRefused;
    }
    if (!image.OpenNote.empty()) Con("Note: %s\n", image.OpenNote.c_str());
    LocateRegions(image);
    return Opened::kYes;
}

// --json, --map and --verify: the image is read, never changed.
int ViewImage(DriverState& st, const FrontOptions& front, bool banner) {
    BiosImage image;
    ImageFile file;
    switch (OpenImage(st.ImageName, false, file, image)) {
        case Opened::kYes:
            break;
        case Opened::kNotFound:
            Con("%s file not found\n", st.ImageName.c_str());
            return 1;
        case Opened::kRefused:
            return 1;
    }
    image.FreeAddress = FindFreeAddress(image, true);
    image.FreeAddressLooked = true;
    SummaryOptions options;
    options.ExpandAll = front.Json || front.Verify || front.List;
    const ImageSummary summary = SummarizeImage(image, options);
    if (front.Json && front.Verify) {
        const VerifyReport report = VerifyImage(image, summary);
        OutRaw(VerifyJson(report, st.ImageName));
        return report.Damaged() ? 1 : 0;
    }
    if (front.Json) {
        OutRaw(SummaryJson(summary));
        return 0;
    }
    if (front.List) PrintList(summary);
    if (banner && (front.Map || front.Verify)) Out("modfuse %s - System BIOS component editor\n\n", MODFUSE_VERSION);
    int code = 0;
    if (front.Map) PrintMap(summary);
    if (front.Microcode) OutRaw(MicrocodeTableText(summary));
    if (front.MicrocodeExtract) WriteMicrocodeFiles(summary, *front.MicrocodeExtract, st);
    if (front.Verify) code = PrintVerify(VerifyImage(image, summary), st.ImageName);
    return code;
}

int RunDriver(DriverState& st, const FrontOptions& front) {
    const std::size_t argc = st.Args.size();
    // Every run starts from the codec state of a new process.
    ReleaseCompressorState();
    Out("modfuse %s - System BIOS component editor\n\n", MODFUSE_VERSION);
    const bool microcode = !front.MicrocodeEdits.empty();
    if (microcode) {
        // The edits of microcode records take the image alone (RunProgram checked it).
        st.ImageName = st.Args[1];
        st.Cursor = argc;
    } else switch (DecideArgumentForm(st)) {
        case ArgumentForm::kUsage:
            ShowUsage(argc ? st.Args[0] : std::string("modfuse"));
            // Arguments that make no command line are a usage error.
            if (argc > 1) st.RecordRunFailure("the command line");
            return 0;
        case ArgumentForm::kNoLastVariable:
            Out("Not settype so unknow BIOS file name...");
            st.RecordRunFailure("no image named");
            return 0;
        case ArgumentForm::kStopped:
            st.RecordRunFailure("the command line");
            return 0;
        case ArgumentForm::kImage:
            break;
    }

    // Open the image, under its lock, and find its regions.
    BiosImage image;
    ImageFile file;
    // A preview only reads the image: its picture goes to its own file.
    Bytes preview;
    if (front.Preview) st.PreviewTo = &preview;
    const bool mayWrite = microcode || RunMayWrite(st);
    switch (OpenImage(st.ImageName, mayWrite && !st.DryRun && !front.Output && !front.Preview, file, image)) {
        case Opened::kYes:
            break;
        case Opened::kNotFound:
            Out("%s file not found", st.ImageName.c_str());
            st.RecordRunFailure("the image could not be opened");
            return 0;
        case Opened::kRefused:
            return 1;
    }
    const ChainHead head = ClassifyChainStart(image);
    if (!image.LayoutFound && st.Force && head != ChainHead::kForeign && mayWrite) {
        // Edits forced on an image without its layout record: its space is
        // taken to end where the erased bytes after its components end.
        image.AreaEnd = EstimateAreaEnd(image);
        image.NcpuSize = ReadNcpuSize(image, image.AreaEnd);
        Con("Note: %s has no layout record; its compress code space is taken to end at %05Xh, where the erased "
            "bytes after its components end\n",
            image.Name.c_str(), static_cast<unsigned>(image.AreaEnd));
    }
    const Bytes original = image.Data;
    std::optional<ImageSummary> before;
    if (st.DryRun) {
        before = SummarizeImage(image);
        HoldProductFiles(true);
    }
    if (microcode || (st.Cursor + 1 < argc && EqualsIgnoringCase(st.Args[st.Cursor + 1], "release")) ||
        LookupKeyword(st.Args[st.Cursor]) == kListingIndex) {
        image.FreeAddress = FindFreeAddress(image, true);
        image.FreeAddressLooked = true;
    }

    // One pass per keyword, in the order of the arguments.
    while (!microcode) {
        RunPass(st, image, head);
        if (st.Cursor >= argc || st.AbortFlag) break;
    }
    if (microcode) {
        if (EditAllowed(st, image, head)) RunMicrocodeEdits(image, st, front.MicrocodeEdits);
        else st.RecordRunFailure("the microcode edits");
    }

    // End phase. The checksums are brought up to date whenever a pass
    // changed the image, also in a run that ends with failures under /err:
    // passes that worked are kept, and an image with stale checksums would
    // not start. A run whose passes all refused, failed or found their
    // component already there changes nothing, not even a checksum.
    const bool passesChanged = image.Data != original;
    if (!st.LastPassWasListing && passesChanged) ClosingPass(image, st);
    if (microcode) {
        // The run ends with the records as they are now, on the console channel.
        BiosImage edited = image;
        LocateRegions(edited);
        edited.FreeAddress = FindFreeAddress(edited, true);
        edited.FreeAddressLooked = true;
        ConText(MicrocodeTableText(SummarizeImage(edited)));
    }
    if (!passesChanged && mayWrite) Con("%s was left as it was\n", st.ImageName.c_str());

    if (st.DryRun) {
        BiosImage edited = image;
        LocateRegions(edited);
        ReportDryRun(*before, SummarizeImage(edited), image.Data != original);
        if (st.Squeeze)
            OutWhole("  the squeeze saves %llu bytes against the bit-exact compression\n",
                     static_cast<unsigned long long>(st.SqueezeSaved));
        return 0;
    }

    if (front.Preview) {
        st.PreviewTo = nullptr;
        if (preview.empty()) return 0;  // the pass said why, and recorded the failure
        std::string error;
        if (!ReplaceFileAtomically(*front.Preview, ByteView(preview), error)) {
            Con("%s; no preview was written\n", error.c_str());
            return 1;
        }
        Con("Note: %s shows what the board will draw\n", front.Preview->c_str());
        return 0;
    }

    // Everything said so far must have reached standard output before the
    // image is replaced: a run whose report was lost leaves the image alone.
    FlushOutput();
    if (image.Data != original && front.Output) {
        std::string error;
        if (OutputFailed()) {
            Con("%s was not written: standard output could not be written\n", front.Output->c_str());
            st.RecordRunFailure("standard output");
        } else if (!ReplaceFileAtomically(*front.Output, ByteView(image.Data), error)) {
            Con("%s; nothing was written\n", error.c_str());
            return 1;
        }
    } else if (image.Data != original) {
        std::string error;
        if (OutputFailed()) {
            Con("%s was left as it was: standard output could not be written\n", st.ImageName.c_str());
            st.RecordRunFailure("standard output");
        } else if (!file.WriteBack(ByteView(image.Data), error)) {
            Con("%s; the image is unchanged\n", error.c_str());
            return 1;
        } else if (file.OtherLinks() > 0) {
            Con("Note: %s had %llu other hard link(s); they keep the old content\n", st.ImageName.c_str(),
                static_cast<unsigned long long>(file.OtherLinks()));
        }
    } else if (OutputFailed()) {
        st.RecordRunFailure("standard output");
    }
    return 0;
}

// The end of a run: with /err, the report of what failed and exit code 1;
// without it, exit code 0 as always, and one line on standard error that
// names what failed, so that a failure never passes for a success.
int FinishRun(DriverState& st, int code) {
    if (!st.AnyFailure()) return code;
    if (st.ErrFlag) {
        if (st.ErrorBits.any()) {
            Out("\n");
            for (int bit = 0; bit < kKindCount; ++bit) {
                if (!st.ErrorBits.test(static_cast<std::size_t>(bit))) continue;
                Con("!!! Combine %s have some error.", ErrorName(bit).c_str());
                Con("\n");
            }
        }
        for (const std::string& what : st.RunFailures) Con("!!! %s failed.\n", what.c_str());
        return 1;
    }
    FinishOutput();
    Err("modfuse: failed: %s (exit code 0; /err makes it 1)\n", FailureSummary(st).c_str());
    return code;
}

// Takes the long options out of the arguments before the legacy grammar
// reads them. Every argument that begins with "--" is one; a file of such a
// name is given as "./--name". Gives 2 for a usage error, else -1.
int TakeLongOptions(DriverState& st, ConsoleQuestions& answers, FrontOptions& front) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < st.Args.size(); ++i) {
        const std::string& arg = st.Args[i];
        if (i == 0 || arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
            kept.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto operand = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= st.Args.size()) return false;
            value = st.Args[++i];
            return true;
        };
        if (name == "--force" && !hasValue) {
            st.Force = true;
        } else if (name == "--list" && !hasValue) {
            front.List = true;
        } else if (name == "--fix-rom-checksum" && !hasValue) {
            st.FixRomChecksum = true;
        } else if (name == "--dry-run" && !hasValue) {
            st.DryRun = true;
        } else if (name == "--squeeze" && !hasValue) {
            st.Squeeze = true;
        } else if ((name == "--fit" || name == "--dither") && !hasValue) {
            (name == "--fit" ? st.Fit : st.Dither) = true;
        } else if (name == "--preview") {
            if (!operand() || value.empty()) {
                Err("modfuse: --preview needs a file name\n");
                return 2;
            }
            front.Preview = value;
        } else if ((name == "--json" || name == "--map" || name == "--verify" || name == "--help" ||
                    name == "--version") && !hasValue) {
            bool& flag = name == "--json" ? front.Json : name == "--map" ? front.Map : name == "--verify" ? front.Verify
                         : name == "--help" ? front.Help : front.Version;
            flag = true;
        } else if (name == "--microcode" && !hasValue) {
            front.Microcode = true;
        } else if (name == "--microcode-add" || name == "--microcode-remove" || name == "--microcode-extract") {
            if (!operand() || value.empty()) {
                Err("modfuse: %s needs a value\n", name.c_str());
                return 2;
            }
            if (name == "--microcode-extract") {
                if (front.MicrocodeExtract) {
                    Err("modfuse: --microcode-extract is given once\n");
                    return 2;
                }
                front.MicrocodeExtract = value;
                continue;
            }
            MicrocodeOperation op;
            op.Name = value;
            if (name == "--microcode-remove") {
                op.What = MicrocodeOperation::kRemove;
                if (!ParseUpdateSelector(value, op.Signature, op.Platforms)) {
                    Err("modfuse: --microcode-remove takes a signature in hexadecimal, with a platform mask after a "
                        "slash if wanted (686, 0x00000686/0x10), not %s\n",
                        value.c_str());
                    return 2;
                }
            }
            front.MicrocodeEdits.push_back(std::move(op));
        } else if (name == "--output") {
            if (!operand() || value.empty()) {
                Err("modfuse: --output needs a file name\n");
                return 2;
            }
            front.Output = value;
        } else if (name == "--slot" || name == "--name") {
            if (!operand() || value.empty()) {
                Err("modfuse: %s needs a value\n", name.c_str());
                return 2;
            }
            (name == "--slot" ? answers.SlotAnswer : answers.NameAnswer) = value;
        } else if (name == "--logo-palette" || name == "--epa-form") {
            const bool palette = name == "--logo-palette";
            const char* yes = palette ? "standard" : "cell";
            const char* no = palette ? "picture" : "bitmap";
            if (!operand() || (value != yes && value != no)) {
                Err("modfuse: %s takes %s or %s\n", name.c_str(), yes, no);
                return 2;
            }
            (palette ? st.StandardPalette : st.CellEpa) = value == yes;
        } else {
            Err("modfuse: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    st.Args = std::move(kept);
    return -1;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    InstallInterruptCleanup();
    DriverState state;
    ConsoleQuestions questions;
    FrontOptions front;
    state.Ask = &questions;
    state.ExtractedForm = ExtractedFileForm;
    for (int i = 0; i < argc; ++i) state.Args.emplace_back(argv[i]);
    // "-h" alone asks for the help, as --help does.
    if (state.Args.size() == 2 && state.Args[1] == "-h") state.Args[1] = "--help";
    int code = TakeLongOptions(state, questions, front);
    if (code >= 0) return code;
    if (front.Help || front.Version) {
        if (front.Help) OutRaw(HelpText(state.Args.empty() ? "modfuse" : state.Args[0]));
        else OutRaw(std::string("modfuse ") + MODFUSE_VERSION + "\n");
        return 0;
    }
    const bool microcodeRun = front.Microcode || front.MicrocodeExtract || !front.MicrocodeEdits.empty();
    if (microcodeRun) {
        code = CheckMicrocodeCommandLine(state, front.Json, front.Map || front.Verify, !front.MicrocodeEdits.empty(),
                                         front.MicrocodeExtract.has_value());
        if (code >= 0) return code;
    }
    const bool view = front.Json || front.Map || front.Verify || front.List || (microcodeRun && front.MicrocodeEdits.empty());
    bool listingFirst = false;
    if (view && microcodeRun) {
        state.ImageName = state.Args[1];
    } else if (view) {
        // The views take the image alone, or the image and /D.
        const std::size_t n = state.Args.size();
        listingFirst = n == 3 && LookupKeyword(state.Args[2]) == kListingIndex && !front.Json;
        if (n != 2 && !(n == 3 && LookupKeyword(state.Args[2]) == kListingIndex)) {
            Err("modfuse: --json, --map and --verify take an image alone (or the image and /D)\n");
            return 2;
        }
        if (front.Json && (front.Map || front.List)) {
            Err("modfuse: --json goes alone (or with --verify)\n");
            return 2;
        }
        state.ImageName = state.Args[1];
    }
    try {
        if (view && microcodeRun) {
            code = FinishRun(state, ViewImage(state, front, true));
        } else if (view && !listingFirst) {
            code = ViewImage(state, front, true);
        } else {
            code = FinishRun(state, RunDriver(state, front));
            if (listingFirst) code = std::max(code, ViewImage(state, front, false));
        }
    } catch (const DamagedMemberError& e) {
        // Nothing is written back; the damage is a message, not a report line.
        Con("%s\n", e.what());
        code = 1;
    } catch (const CodecError& e) {
        // The codec's fatal errors end the run at once; nothing is written back.
        Out("%s\n", e.what());
        code = 1;
    }
    FinishOutput();
    return code;
}

}  // namespace modfuse
