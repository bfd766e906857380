/*
 * Turns a finished image summary into JSON text. SummaryJson builds the whole document and calls
 * MemberJson for the System BIOS module and the other members; MemberJson passes an option ROM on
 * to OptionRomJson, which OptionRomJsonText also uses on its own. Both object builders get their
 * PCI names through NamesOf. The objects are ordered_json, which keeps keys in insertion order, so
 * moving an assignment changes the output. A detail that is absent is written as null under its
 * usual key, so readers find the same keys in each member.
 */
#include "engine/summary_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/names.h"
#include "engine/microcode_view.h"
#include "engine/pci_names.h"
#include "payload/microcode_update.h"

namespace modfuse {
namespace {

using Json = nlohmann::ordered_json;

std::string Hex4(const std::array<std::uint8_t, 4>& b) {
    char text[16];
    // Four two-digit bytes, three spaces and the terminator take 12 characters, so the buffer
    // holds them: 01h, ABh, 00h, FFh give "01 AB 00 FF".
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return text;
}

// Works on its own copy and drops trailing spaces only; text made of spaces alone ends up empty,
// and the empty test keeps back() from being called on it.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

Json OrNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json OptionRomJson(const OptionRomInfo& r) {
    Json j;
    j["declared_length"] = r.DeclaredLength;
    // The bytes really held, given apart from the declared length because a ROM that is cut short
    // holds fewer than its header declares.
    j["length"] = r.Held;
    j["checksum_ok"] = r.ChecksumOk;
    j["sum"] = r.Sum;
    if (r.Pci) {
        const PciDataStructure& p = *r.Pci;
        // NamesOf takes PciIds, so the fields are copied over in its class order: base class,
        // sub-class, interface.
        PciIds ids;
        ids.Vendor = p.Vendor;
        ids.Device = p.Device;
        ids.Class = {p.BaseClass, p.SubClass, p.Interface};
        const PciNameSet names = NamesOf(ids);
        // The PCI data structure counts the image length in units of 512 bytes, so a field of 80h
        // is written as 65536.
        j["pci"] = {{"vendor", p.Vendor},
                    {"device", p.Device},
                    {"class", {p.BaseClass, p.SubClass, p.Interface}},
                    {"revision", p.Revision},
                    {"code_type", p.CodeType},
                    {"last_image", p.LastImage},
                    {"image_length", std::uint32_t{p.ImageLength} * 512u},
                    {"vendor_name", OrNull(names.Vendor)},
                    {"device_name", OrNull(names.Device)},
                    {"class_name", OrNull(names.Class)}};
    } else {
        j["pci"] = nullptr;
    }
    if (r.Pnp) {
        j["pnp"] = {{"manufacturer", OrNull(r.Pnp->Manufacturer)}, {"product", OrNull(r.Pnp->Product)}};
    } else {
        j["pnp"] = nullptr;
    }
    return j;
}

}  // namespace

PciNameSet NamesOf(const PciIds& ids) {
    PciNameSet out;
    if (PciNames* names = ProcessPciNames()) {
        out.Vendor = names->Vendor(ids.Vendor);
        // Device IDs are only unique within one vendor, so the lookup needs both.
        out.Device = names->Device(ids.Vendor, ids.Device);
        // The class name rests on base class and sub-class; the programming interface is not used.
        out.Class = names->Class(ids.Class[0], ids.Class[1]);
    }
    return out;
}

std::string OptionRomJsonText(const OptionRomInfo& rom) {
    // An indent of -1 puts the text on one line. The replace handler matters because dump would
    // otherwise throw on bytes that are not valid UTF-8.
    return OptionRomJson(rom).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

Json MemberJson(const MemberSummary& m) {
    const MemberHeader& h = m.Header;
    char type[16];
    // Type word 4001h with suffix 0 gives "4001:0"; type_word below carries the first part as a
    // number.
    std::snprintf(type, sizeof type, "%04X:%X", h.TypeWord, h.TypeSuffix);
    Json j;
    j["index"] = m.Index;
    j["offset"] = m.Offset;
    j["header_size"] = h.TotalSize();
    j["packed_size"] = h.PackedSize;
    j["original_size"] = h.OriginalSize;
    j["method"] = std::string(h.MethodId, 5);
    j["type"] = type;
    j["type_word"] = h.TypeWord;
    j["name"] = PrintableName(h.MemberName);
    j["kind"] = m.Kind.empty() ? Json(nullptr) : Json(m.Kind);
    j["label"] = Trimmed(m.Label);
    j["slot"] = m.Slot ? Json(std::string(1, *m.Slot)) : Json(nullptr);
    j["listed_original"] = m.ListedOriginal;
    j["listed_compressed"] = m.ListedExtent;
    // Three states: null when the CRC was not checked, false when the member expanded with a wrong
    // one, true when it matched.
    j["crc_ok"] = m.Expanded ? Json(m.CrcOk) : Json(nullptr);
    j["header_sum_ok"] = m.HeaderSumOk;
    j["crc"] = h.DataCrc;
    j["header_sum"] = h.HeaderSum;
    j["attribute"] = h.FileAttribute;
    j["header_level"] = h.HeaderLevel;
    if (m.Pci) {
        j["pci"] = {{"vendor", m.Pci->Vendor}, {"device", m.Pci->Device},
                    {"class", {m.Pci->Class[0], m.Pci->Class[1], m.Pci->Class[2]}}};
        const PciNameSet names = NamesOf(*m.Pci);
        // The names are appended to the object assigned above, so they must come after it; an
        // earlier assignment would be overwritten.
        j["pci"]["vendor_name"] = OrNull(names.Vendor);
        j["pci"]["device_name"] = OrNull(names.Device);
        j["pci"]["class_name"] = OrNull(names.Class);
    } else {
        j["pci"] = nullptr;
    }
    j["rom"] = m.Rom ? OptionRomJson(*m.Rom) : Json(nullptr);
    if (m.Logo) {
        j["logo"] = {{"form", m.Logo->Cells ? "cells" : "bitmap"},
                     {"width", m.Logo->Width},
                     {"height", m.Logo->Height},
                     {"colours", m.Logo->Colours},
                     {"signature", m.Logo->Cells ? Json(nullptr) : Json(Hex4(m.Logo->Signature))}};
    } else {
        j["logo"] = nullptr;
    }
    return j;
}

}  // namespace

const char* RegionKindName(Region::Kind k) {
    switch (k) {
        case Region::kSystemBios: return "system-bios";
        case Region::kMember: return "member";
        case Region::kFree: return "free";
        case Region::kNcpu: return "ncpu";
        case Region::kBootBlock: return "boot-block";
        case Region::kOutside: return "outside";
    }
    // Reached only by a value outside the enumeration; with no default label, compilers can warn
    // about a kind that has no case.
    return "outside";
}

std::string SummaryJson(const ImageSummary& s) {
    Json j;
    j["schema"] = 1;
    j["image"] = {{"name", s.Name}, {"size", s.Size}, {"layout_found", s.LayoutFound}};
    Json members = Json::array();
    // With a foreign head the array stays empty, even without the System BIOS row, and a note
    // below gives the reason.
    if (s.Head != ChainHead::kForeign) {
        Json sb = MemberJson(s.SystemBios);
        // Replaces the header's figure with the one the listing prints; the key keeps its place in
        // the object.
        sb["original_size"] = s.SystemBios.ListedOriginal;
        members.push_back(sb);
        for (const MemberSummary& m : s.Members) members.push_back(MemberJson(m));
    }
    j["members"] = members;
    // Total and used are the listing's 32-bit figures, while free and largest_hole count erased
    // bytes, so total minus used need not equal free.
    j["space"] = {{"total", s.SpaceTotal}, {"used", s.SpaceUsed}, {"free", s.FreeBytes}, {"largest_hole", s.LargestHole}};
    Json microcode = Json::array();
    for (const MicrocodeRecord& r : s.Microcode) {
        // The processor layout wins when both tests pass and is also the fallback when both fail;
        // such a failed record shows "processor" with checksum_ok false. This choice decides which
        // fields fill update_id and cpuid.
        const bool bridge = !r.ProcessorOk && r.BridgeOk;
        microcode.push_back({{"source", MicrocodePlaceName(r.From)},
                             {"offset", r.Offset},
                             {"layout", bridge ? "bridge" : "processor"},
                             {"update_id", bridge ? r.UpdateId : r.Revision},
                             {"cpuid", bridge ? r.Cpuid : r.Signature},
                             {"checksum_ok", r.ProcessorOk || r.BridgeOk},
                             {"signature", r.Signature},
                             {"platforms", r.Platforms},
                             {"platform_ids", PlatformIds(r.Platforms)},
                             {"revision", r.Revision},
                             {"date", r.DateText.empty() ? Json(nullptr) : Json(r.DateText)},
                             {"size", r.Length},
                             {"loader_revision", r.LoaderRevision},
                             {"package", Trimmed(r.Package)},
                             {"superseded", r.Superseded},
                             {"duplicate", r.Duplicate}});
    }
    j["microcode"] = microcode;
    Json regions = Json::array();
    for (const Region& r : s.Regions)
        regions.push_back({{"name", r.Name}, {"kind", RegionKindName(r.What)}, {"offset", r.Offset}, {"size", r.Size}});
    j["regions"] = regions;
    const char* from = s.Signature.From == LogoSignature::kLogoMember   ? "logo member"
                       : s.Signature.From == LogoSignature::kSystemBios ? "System BIOS module"
                                                                        : "none";
    j["logo_signature"] = {{"bytes", Hex4(s.Signature.Bytes)}, {"from", from}};
    Json notes = Json::array();
    if (s.Head == ChainHead::kForeign) notes.push_back("no component where the chain of components starts");
    if (!s.LayoutFound) notes.push_back("the layout record (*BBSS*) was not found; sizes are estimates");
    if (s.StrayAt) notes.push_back("bytes after the last member end the chain");
    j["notes"] = notes;
    // Non-ASCII text is kept as UTF-8, with invalid bytes replaced instead of throwing; dump adds
    // no final line break, so it is appended.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace modfuse
