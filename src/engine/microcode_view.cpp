/*
 * Turns the microcode records of an image summary into a text table and into a list of named
 * files. The table sorts a record into one of two row forms, either a short line saying why it is
 * no update or a full line with its header fields and notes, and counts as it goes. The file list
 * takes only records laid out as updates and settles name clashes by comparing bytes. Its entries
 * point into the summary, which must outlive them.
 */
#include "engine/microcode_view.h"

#include <cstdarg>
#include <cstdio>

#include "payload/microcode_update.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

std::string Ids(std::uint32_t mask) {
    std::string out;
    for (int id : PlatformIds(mask)) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    // A dash keeps the column filled when the mask names no platform.
    return out.empty() ? "-" : out;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// An empty record gives false, so it is not reported as erased.
bool AllBytes(const Bytes& b, std::uint8_t v) {
    for (std::uint8_t x : b)
        if (x != v) return false;
    return !b.empty();
}

}  // namespace

const char* MicrocodePlaceName(MicrocodeRecord::Source from) {
    switch (from) {
        case MicrocodeRecord::kBootBlock: return "boot block";
        case MicrocodeRecord::kComponent: return "component";
        case MicrocodeRecord::kNonCompressed: return "non-compressed block";
    }
    return "component";
}

std::string MicrocodeTableText(const ImageSummary& s) {
    std::string out = "Microcode records of " + s.Name + ": " + std::to_string(s.Microcode.size()) + "\n";
    if (s.Microcode.empty()) return out;
    out += FormatString("%-20s %-7s %-9s %-4s %-8s %-9s %-10s %6s %-6s %-7s %s\n", "place", "offset", "signature", "pf",
                  "ids", "revision", "date", "size", "loader", "package", "notes");
    // Short rows raise none of these counters, and a row can raise several: a sound update that is
    // also a duplicate counts in both.
    int sound = 0, bad = 0, duplicates = 0, superseded = 0;
    for (const MicrocodeRecord& r : s.Microcode) {
        const std::string place = MicrocodePlaceName(r.From);
        // At least five hexadecimal digits, so offset 1234h reads 01234h.
        const std::string at = FormatString("%05llXh", static_cast<unsigned long long>(r.Offset));
        // A record that the listing takes for an update (its words sum to 0)
        // is shown with its fields, also when its header is not quite the format's.
        if (!r.LaidOut && !r.ProcessorOk) {
            std::string what;
            if (AllBytes(r.Data, 0xFF)) what = "no update: erased (all FFh)";
            else if (AllBytes(r.Data, 0x00)) what = "no update: all 00h";
            else if (r.BridgeOk)
                what = FormatString("bridge-bound record: north %08Xh, south %08Xh, update ID %04Xh, CPUID %04Xh", r.North,
                              r.South, r.UpdateId, r.Cpuid);
            else what = "no update in the processor's microcode update format";
            out += FormatString("%-20s %-7s %s (%u bytes)\n", place.c_str(), at.c_str(), what.c_str(), r.Length);
            continue;
        }
        std::string notes;
        auto note = [&](const char* n) {
            if (!notes.empty()) notes += ", ";
            notes += n;
        };
        // Such a record counts as neither sound nor bad. The fault text goes straight into the
        // empty notes, and later notes follow it after a comma.
        if (!r.LaidOut) {
            notes = "not laid out as the format has it: " + LayoutFault(ByteView(r.Data), 0, r.Data.size());
        } else if (!r.SumOk) {
            note("BAD CHECKSUM");
            ++bad;
        } else {
            ++sound;
        }
        if (r.Duplicate) {
            note("duplicate");
            ++duplicates;
        }
        if (r.Superseded) {
            note("superseded");
            ++superseded;
        }
        // With no notes the row ends in the blank before the last field, which the loop below cuts
        // off.
        out += FormatString("%-20s %-7s %08Xh %02Xh  %-8s %08Xh %-10s %6u %-6u %-7s %s", place.c_str(), at.c_str(), r.Signature,
                      r.Platforms, Ids(r.Platforms).c_str(), r.Revision, r.DateText.c_str(), r.Length, r.LoaderRevision,
                      Trimmed(r.Package).c_str(), notes.c_str());
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
    }
    out += FormatString("%d sound update(s), %d with a bad checksum, %d duplicate(s), %d superseded\n", sound, bad, duplicates,
                  superseded);
    return out;
}

std::vector<MicrocodeFile> MicrocodeFiles(const ImageSummary& s) {
    std::vector<MicrocodeFile> files;
    for (const MicrocodeRecord& r : s.Microcode) {
        // The file name is built from the header, which has its meaning only in a record with the
        // format's layout.
        if (!r.LaidOut) continue;
        UpdateHeader h;
        ReadUpdateHeader(ByteView(r.Data), 0, h);
        const std::string base = UpdateFileName(h);
        std::string name = base;
        bool same = false;
        // Ends when the name is free or when its holder has the same bytes. Names in the list are
        // unique, so at most one entry matches in a round and sets same.
        for (int n = 2;; ++n) {
            bool taken = false;
            for (const MicrocodeFile& f : files) {
                if (f.Name != name) continue;
                taken = true;
                same = f.Record->Data == r.Data;
            }
            if (!taken || same) break;
            // The last four characters of base are ".bin": if x.bin is taken by other bytes,
            // x_2.bin is tried next, then x_3.bin.
            name = base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".bin";
        }
        // Keeps the address of the summary's own record, not a copy of it.
        if (!same) files.push_back({name, &r});
    }
    return files;
}

}  // namespace modfuse
