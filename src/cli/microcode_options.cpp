/*
 * Vets the command line of the microcode options, loads the files to be added and writes records
 * out as files of their own. The check works on the raw arguments and leaves the image name and
 * the /err flag in the DriverState. The other two functions take the same state: failures go into
 * it through RecordRunFailure, and the extraction also reads DryRun and Force from it.
 */
#include "cli/microcode_options.h"

#include <cstdio>

#include "engine/microcode_view.h"
#include "platform/console.h"
#include "platform/files.h"

namespace modfuse {
namespace {

// Matches /err in either case: OR with 0x20 turns 'E' (0x45) into 'e' (0x65). The leading x of
// "xerr" is padding, so that index i lines up in both strings.
bool IsErrOption(const std::string& a) {
    if (a.size() != 4 || a[0] != '/') return false;
    for (std::size_t i = 1; i < 4; ++i)
        if ((a[i] | 0x20) != "xerr"[i]) return false;
    return true;
}

}  // namespace

int CheckMicrocodeCommandLine(DriverState& st, bool json, bool mapOrVerify, bool edits, bool extract) {
    std::vector<std::string> rest;
    // Index 0 is the program name. From {modfuse, /ERR, bios.bin} only bios.bin reaches rest, so
    // /err may stand before or after the image.
    for (std::size_t i = 1; i < st.Args.size(); ++i) {
        if (IsErrOption(st.Args[i])) st.ErrFlag = true;
        else rest.push_back(st.Args[i]);
    }
    if (rest.size() != 1) {
        Err("modfuse: --microcode, --microcode-add, --microcode-remove and --microcode-extract take an image alone "
            "(and /err)\n");
        return 2;
    }
    if (json) {
        Err("modfuse: --json goes alone\n");
        return 2;
    }
    if (edits && (extract || mapOrVerify)) {
        Err("modfuse: --microcode-add and --microcode-remove go without --microcode-extract, --map and --verify\n");
        return 2;
    }
    st.Args = {st.Args.empty() ? std::string("modfuse") : st.Args[0], rest.front()};
    st.ImageName = rest.front();
    return -1;
}

void RunMicrocodeEdits(BiosImage& image, DriverState& st, std::vector<MicrocodeOperation> operations) {
    bool read = true;
    for (MicrocodeOperation& op : operations) {
        // Only adds have a file to load, and the || skips the read for other operations. A failure
        // does not end the loop, so one run names every unreadable file.
        if (op.What != MicrocodeOperation::kAdd || ReadWholeFile(op.Name, op.File)) continue;
        Con("refused  %s: the file cannot be read; no update was added\n", op.Name.c_str());
        st.RecordRunFailure("--microcode-add " + op.Name);
        read = false;
    }
    if (read) EditMicrocode(image, st, operations);
}

void WriteMicrocodeFiles(const ImageSummary& summary, const std::string& dir, DriverState& st) {
    const std::vector<MicrocodeFile> files = MicrocodeFiles(summary);
    if (files.empty()) {
        OutRaw(summary.Name + " holds no microcode update record; nothing was extracted\n");
        return;
    }
    std::size_t written = 0;
    for (const MicrocodeFile& f : files) {
        const MicrocodeRecord& r = *f.Record;
        const std::string path = dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir + f.Name : dir + "/" + f.Name;
        if (st.DryRun) {
            OutRaw("would write " + path + (FileExists(path) ? (st.Force ? " (replacing the file there)" : " (a file of that name is there: refused without --force)") : "") + "\n");
            continue;
        }
        std::string error;
        bool exists = false;
        // Without Force, exists tells a name already taken from other failures; with Force it
        // stays false, so a failure prints the error text.
        const bool ok = st.Force ? ReplaceFileAtomically(path, ByteView(r.Data), error)
                                 : CreateFileAtomically(path, ByteView(r.Data), exists, error);
        if (!ok) {
            if (exists) Con("%s exists; it is replaced only with --force\n", path.c_str());
            else Con("%s\n", error.c_str());
            st.RecordRunFailure("--microcode-extract " + f.Name);
            continue;
        }
        ++written;
        char where[96];
        std::snprintf(where, sizeof where, " (%s, offset %05llXh, %u bytes%s)\n", MicrocodePlaceName(r.From),
                      static_cast<unsigned long long>(r.Offset), r.Length, r.SumOk ? "" : ", its checksum does not hold");
        OutRaw("wrote " + path + where);
    }
    if (st.DryRun) OutRaw("Dry run: nothing was written.\n");
    else OutRaw(std::to_string(written) + " of " + std::to_string(files.size()) + " record file(s) written to " + dir + "\n");
}

}  // namespace modfuse
