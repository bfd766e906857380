/*
 * Runs one command line against a BIOS image: it settles the argument form, loads the image, makes
 * one pass for each keyword, then updates the checksums and writes the file back if its bytes
 * changed. DriverState carries the cursor, the current type and the failure bits from step to
 * step. DecideArgumentForm has to run first, since it sets the cursor and image name that the rest
 * relies on. The driver replaces the image file only as its last step, so a CodecError caught in
 * RunProgram skips the write.
 */
#include "app/driver.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/driver_state.h"
#include "image/closing.h"
#include "image/layout.h"
#include "image/release_extract.h"
#include "lzh/codec_error.h"
#include "payload/prepare.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "report/listing.h"

namespace modfuse {
namespace {

// Kind numbers, compared below with what LookupKeyword returns and what OptionIndex holds; they
// must stay in step with the catalogue's numbering.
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
        // Capping after each digit keeps the 64-bit value from overflowing however long the text
        // is; 4294967296 becomes 4294967295.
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
    // Failure bits count from 0 and kinds from 1, so bit 36 stands for kind 37.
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
    // A reference, so that the rewrite below changes the stored argument and LookupKeyword later
    // sees plain "/group". "/group7" sets GroupNumber to 7, "/group27" is refused, and "/groupx"
    // has no digits and gives 0.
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
    // From 20 characters on, a path is shortened: C:\TOOLS\BIN\MODFUSE.EXE, 24 long, is shown as
    // C:\...\MODFUSE.EXE, while /usr/local/bin/modfuse becomes modfuse.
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
    switch (k) {
        case kListingIndex:
            st.TypeWord = 0xFFFF;
            return true;
        case kBtVgaIndex:
            // This kind needs the large layout; with any other image the step fails, and RunPass
            // sets AbortFlag without recording a failure.
            if (!image.LargeLayout) return false;
            st.TypeWord = 0xFFFF;
            return true;
        // Kinds 2 and 3 are carried on as kind 13, so the later steps and a recorded failure use
        // that number.
        case 2:
        case 3:
            st.TypeWord = 0x4086;
            st.TypeText = "4086:0";
            st.OptionIndex = 13;
            return true;
        case kOtherIndex: {
            // The type follows the keyword as its own argument: "8000:0" gives TypeWord 0x8000,
            // with the text kept whole. A character before the colon that is no hex digit refuses
            // the command.
            if (st.Cursor + 1 >= st.Args.size()) {
                Out("Input parameter %s error.", st.Args[st.Cursor].c_str());
                return false;
            }
            const std::string& text = st.Args[st.Cursor + 1];
            std::uint32_t value = 0;
            for (char c : text) {
                if (c == ':') break;
                int d = HexDigit(c);
                if (d < 0) {
                    Out("Input parameter %s error.", text.c_str());
                    return false;
                }
                value = value * 16 + static_cast<std::uint32_t>(d);
            }
            st.TypeWord = value;
            st.TypeText = text;
            // Moves onto the type argument, so that RunPass finds the operand at Cursor + 1 as it
            // does for the other kinds.
            st.Cursor += 1;
            return true;
        }
        case kGroupIndex:
            // Group types are consecutive from 0x4029: group 3 gives 0x402C.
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
    // Resets to the form without a segment, which stands when no argument follows the file or its
    // number is zero. With "D000:0" after the file, Segment becomes 0xD000 and the type 40A0.
    st.Segment = 0;
    st.SegmentConsumed = false;
    st.TypeText = "40A4:0";
    st.TypeWord = 0x40A4;
    if (st.Cursor + 2 >= st.Args.size()) return true;
    const std::string& arg = st.Args[st.Cursor + 2];
    std::uint32_t value = 0;
    for (char c : arg) {
        // Stopping at a slash lets a following keyword such as "/vga" read as zero, so it is not
        // consumed and stays for the next pass.
        if (c == ':' || c == '/') break;
        int d = HexDigit(c);
        if (d < 0) {
            Out("Input parameter %s error.", arg.c_str());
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

bool RomFileOpens(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void RunPass(DriverState& st, BiosImage& image) {
    st.AbortFlag = false;
    st.RomFileName.clear();
    st.Segment = 0;
    st.SegmentConsumed = false;
    st.LastPassWasListing = false;
    st.OptionIndex = LookupKeyword(st.Args[st.Cursor]);

    // Must come before the operand is looked for, since it may move the cursor or change
    // OptionIndex. A false result ends the loop over the keywords, not only this pass.
    if (!CatalogueStep(st, image)) {
        st.AbortFlag = true;
        return;
    }

    bool usedOperand = false;
    // The next argument is an operand only if LookupKeyword gives 0 for it; a known keyword there
    // starts the next pass instead.
    const bool hasNext = st.Cursor + 1 < st.Args.size() && LookupKeyword(st.Args[st.Cursor + 1]) == 0;
    if (st.OptionIndex == kListingIndex) {
        // The listing takes no operand; what follows is read as the next keyword.
        ListComponents(image, st);
        st.LastPassWasListing = true;
    } else if (hasNext) {
        usedOperand = true;
        const std::string& operand = st.Args[st.Cursor + 1];
        if (EqualsIgnoringCase(operand, "release") || EqualsIgnoringCase(operand, "extract")) {
            ReleaseOrExtract(image, st, EqualsIgnoringCase(operand, "extract"));
        } else {
            st.RomFileName = operand;
            // A file that does not open is caught before the add pass starts; the failure is
            // recorded and AbortFlag stops the later keywords.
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
        // Without an operand, only a kind with a default payload can be added. Otherwise the
        // failure is noted but later keywords still run, as AbortFlag stays clear.
        if (kind && (kind->Flags & kDefaultPayload)) {
            RunAddPass(image, st, false);
        } else {
            Con("\n");
            st.RecordFailure(st.OptionIndex);
        }
    }

    // Passes the keyword and its operand; "/isa a.rom D000:0" moves on by 3, the last step being
    // for the segment.
    st.Cursor += usedOperand ? 2 : 1;
    if (st.SegmentConsumed) st.Cursor += 1;
}

}  // namespace

ArgumentForm DecideArgumentForm(DriverState& st) {
    const std::size_t argc = st.Args.size();
    // Looks through all the arguments before the form is decided, so /err takes effect wherever it
    // stands.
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
        // The two numbers are taken only with exactly four arguments after the program's name,
        // from the third and fourth; text without leading digits gives 0.
        if (argc - 1 == 4) {
            st.OsbNumbers.given = true;
            st.OsbNumbers.first = LeadingNumber(st.Args[3]);
            st.OsbNumbers.second = LeadingNumber(st.Args[4]);
        }
    }
    // From here k also carries the verdict: 0 at the end leads to the usage screen. A lone keyword
    // is kept only if its kind may stand alone.
    if (argc - 1 == 1 && !MayStandAlone(k)) k = 0;
    if (k != 0) {
        // With a keyword first, the image's name comes from the environment: _last set to 6a69s000
        // opens 6a69s000.bin.
        const char* last = std::getenv("_last");
        if (!last) return ArgumentForm::kNoLastVariable;
        st.ImageName = std::string(last) + ".bin";
        st.Cursor = 1;
    } else if (argc - 1 >= 2) {
        // With the image first, passes begin at argument 2, and a single keyword there must again
        // be able to stand alone.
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

// Returns 1 for a refused image, for recorded failures under /err and for a failed write; usage, a
// missing file and failures without /err give 0.
int RunDriver(DriverState& st) {
    const std::size_t argc = st.Args.size();
    Out("modfuse %s - System BIOS component editor\n\n", MODFUSE_VERSION);
    switch (DecideArgumentForm(st)) {
        case ArgumentForm::kUsage:
            ShowUsage(argc ? st.Args[0] : std::string("modfuse"));
            return 0;
        case ArgumentForm::kNoLastVariable:
            Out("Not settype so unknow BIOS file name...");
            return 0;
        case ArgumentForm::kStopped:
            return 0;
        case ArgumentForm::kImage:
            break;
    }

    // Open the image and find its regions.
    BiosImage image;
    std::string message;
    switch (LoadImage(st.ImageName, image, message)) {
        case OpenImageResult::kNotFound:
            Out("%s file not found", st.ImageName.c_str());
            return 0;
        case OpenImageResult::kRefused:
            Con("%s\n", message.c_str());
            return 1;
        case OpenImageResult::kOpened:
            break;
    }
    LocateRegions(image);
    // Taken before the first pass: the end phase compares with this copy to decide on the closing
    // pass and on writing the file.
    const Bytes original = image.Data;
    if ((st.Cursor + 1 < argc && EqualsIgnoringCase(st.Args[st.Cursor + 1], "release")) ||
        LookupKeyword(st.Args[st.Cursor]) == kListingIndex) {
        image.FreeAddress = FindFreeAddress(image, true);
        image.FreeAddressLooked = true;
    }

    // One pass per keyword, in the order of the arguments.
    for (;;) {
        RunPass(st, image);
        if (st.Cursor >= argc || st.AbortFlag) break;
        st.ArchiveName = "bios.rom";
    }

    // End phase. The checksums are brought up to date whenever the image
    // changed, also in a run that ends with failures under /err: passes that
    // worked are kept, and an image with stale checksums would not start.
    const bool failed = st.ErrFlag && st.ErrorBits.any();
    // With no byte changed, the closing pass runs only for a payload that worked in a run without
    // failures under /err. A listing as the last pass skips it in either case.
    if (!st.LastPassWasListing && (image.Data != original || (!failed && st.WorkedWithPayload))) {
        ClosingPass(image, st);
    }
    int exitCode = 0;
    if (failed) {
        Out("\n");
        for (int bit = 0; bit < kKindCount; ++bit) {
            if (!st.ErrorBits.test(static_cast<std::size_t>(bit))) continue;
            Con("!!! Combine %s have some error.", ErrorName(bit).c_str());
            Con("\n");
        }
        exitCode = 1;
    }

    // Compares again because ClosingPass may have changed bytes too. An unchanged image is not
    // written, while changes are written also when the exit code is 1.
    if (image.Data != original) {
        std::string error;
        if (!ReplaceFileAtomically(st.ImageName, ByteView(image.Data), error)) {
            Con("%s; the image is unchanged\n", error.c_str());
            return 1;
        }
    }
    return exitCode;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    DriverState state;
    for (int i = 0; i < argc; ++i) state.Args.emplace_back(argv[i]);
    int code;
    try {
        code = RunDriver(state);
    } catch (const CodecError& e) {
        // The codec's fatal errors end the run at once; nothing is written back.
        Out("%s\n", e.what());
        code = 1;
    }
    // Reached after a normal end and after a codec error alike, so the message printed above is
    // flushed too.
    FlushOutput();
    return code;
}

}  // namespace modfuse
