#include "engine/pci_names.h"

#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "platform/process.h"

namespace modfuse {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hexadecimal digits at `at`, followed by a blank; false otherwise.
bool HexField(std::string_view t, std::size_t at, int digits, std::uint32_t& value) {
    if (at + static_cast<std::size_t>(digits) >= t.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(t[at + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return t[at + static_cast<std::size_t>(digits)] == ' ';
}

std::size_t LineEnd(std::string_view t, std::size_t at) {
    const std::size_t end = t.find('\n', at);
    return end == std::string::npos ? t.size() : end;
}

// The name after the ID field and its two blanks, without a carriage return.
std::string NameAfter(std::string_view t, std::size_t from, std::size_t end) {
    while (from < end && t[from] == ' ') ++from;
    std::string name(t.substr(from, end - from));
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    return name;
}

// The lines of the block that follows the line at `at`, one tab deeper, as
// ID and the place of the name: the devices of a vendor or the sub-classes
// of a class. The visit gives false to stop.
template <typename Visit>
void ForEachChild(std::string_view t, std::size_t at, int digits, Visit visit) {
    std::size_t line = LineEnd(t, at) + 1;
    while (line < t.size()) {
        const std::size_t end = LineEnd(t, line);
        const char c = t[line];
        if (c == '\t') {
            std::uint32_t id;
            if (line + 1 < end && t[line + 1] != '\t' && HexField(t, line + 1, digits, id) &&
                !visit(id, line + 1 + static_cast<std::size_t>(digits), end))
                return;
        } else if (c != '#' && c != '\n' && c != '\r') {
            return;  // the next vendor or class
        }
        line = end + 1;
    }
}

}  // namespace

PciNames::PciNames(std::string text) : owned_(std::move(text)), text_(owned_) {}

PciNames::PciNames(std::unique_ptr<MappedFile> file) : file_(std::move(file)), text_(file_->Text()) {}

// pci.ids keeps its vendors in the order of their IDs, so a vendor's line is
// found by halving the vendor part of the file: only the lines near the
// probes are read.
void PciNames::Index() {
    if (indexed_) return;
    indexed_ = true;
    // The classes follow the vendors, at the end of the file: they are found
    // from the end, back to the last vendor line. No vendor or device line
    // starts with "C ".
    std::string_view t = text_;
    std::size_t end = t.size();
    while (end > 0) {
        std::size_t line = end - 1;
        while (line > 0 && t[line - 1] != '\n') --line;
        std::uint32_t id;
        if (t.compare(line, 2, "C ") == 0) {
            classes_ = line;
        } else if (HexDigit(t[line]) >= 0 && HexField(t, line, 4, id)) {
            break;
        }
        end = line;
    }
    vendorsEnd_ = classes_ == std::string::npos ? text_.size() : classes_;
}

// The first vendor line that starts at or after `from` and before
// vendorsEnd_, with its ID; npos when there is none.
std::size_t PciNames::VendorLineFrom(std::size_t from, std::uint16_t& id) const {
    std::string_view t = text_;
    std::size_t line = from == 0 ? 0 : t.find('\n', from - 1);
    if (line == std::string::npos) return std::string::npos;
    if (from != 0) ++line;
    for (; line < vendorsEnd_; line = LineEnd(t, line) + 1) {
        std::uint32_t value;
        if (HexDigit(t[line]) >= 0 && HexField(t, line, 4, value)) {
            id = static_cast<std::uint16_t>(value);
            return line;
        }
    }
    return std::string::npos;
}

std::size_t PciNames::FindVendor(std::uint16_t vendor) {
    Index();
    if (auto it = vendorLines_.find(vendor); it != vendorLines_.end()) return it->second;
    std::size_t lo = 0, hi = vendorsEnd_, found = std::string::npos;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        std::uint16_t id = 0;
        const std::size_t line = VendorLineFrom(mid, id);
        if (line == std::string::npos || line >= hi || id > vendor) {
            hi = mid;
        } else if (id < vendor) {
            lo = LineEnd(text_, line) + 1;
        } else {
            found = line;
            break;
        }
    }
    vendorLines_[vendor] = found;
    return found;
}

std::optional<std::string> PciNames::Vendor(std::uint16_t vendor) {
    const std::size_t line = FindVendor(vendor);
    if (line == std::string::npos) return std::nullopt;
    return NameAfter(text_, line + 4, LineEnd(text_, line));
}

std::optional<std::string> PciNames::Device(std::uint16_t vendor, std::uint16_t device) {
    const std::uint32_t key = (std::uint32_t{vendor} << 16) | device;
    if (auto it = devices_.find(key); it != devices_.end()) return it->second;
    std::optional<std::string> name;
    if (const std::size_t line = FindVendor(vendor); line != std::string::npos) {
        // The vendor's device lines, up to the one asked for.
        ForEachChild(text_, line, 4, [&](std::uint32_t id, std::size_t from, std::size_t end) {
            if (id != device) return true;
            name = NameAfter(text_, from, end);
            return false;
        });
    }
    devices_[key] = name;
    return name;
}

std::optional<std::string> PciNames::Class(std::uint8_t base, std::uint8_t sub) {
    Index();
    const std::uint32_t key = (std::uint32_t{base} << 8) | sub;
    if (auto it = classNames_.find(key); it != classNames_.end()) return it->second;
    std::optional<std::string> name;
    std::string_view t = text_;
    for (std::size_t line = classes_; classes_ != std::string::npos && line < t.size(); line = LineEnd(t, line) + 1) {
        std::uint32_t id;
        if (t[line] != 'C' || !HexField(t, line + 2, 2, id) || id != base) continue;
        ForEachChild(t, line, 2, [&](std::uint32_t s, std::size_t from, std::size_t end) {
            if (s != sub) return true;
            name = NameAfter(t, from, end);
            return false;
        });
        if (!name) name = NameAfter(t, line + 4, LineEnd(t, line));
        break;
    }
    classNames_[key] = name;
    return name;
}

namespace {

struct Database {
    bool decided = false;  // the text was handed over, or the files were looked for
    std::unique_ptr<PciNames> names;
};

Database& TheDatabase() {
    static Database db;
    return db;
}

}  // namespace

PciNames* ProcessPciNames() {
    Database& db = TheDatabase();
    if (!db.decided) {
        db.decided = true;
        std::vector<std::string> paths = PciIdsLocations();
        if (std::optional<std::string> own = EnvironmentValue("MODFUSE_PCI_IDS"); own && !own->empty())
            paths.push_back(*own);
        for (const std::string& path : paths) {
            // Mapped, so that only the pages of the lines looked at are read.
            if (std::unique_ptr<MappedFile> file = MapFileReadOnly(path)) {
                db.names = std::make_unique<PciNames>(std::move(file));
                break;
            }
            Bytes bytes;
            if (!ReadWholeFile(path, bytes)) continue;
            db.names = std::make_unique<PciNames>(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            break;
        }
    }
    return db.names.get();
}

void UsePciIdsText(std::optional<std::string> text) {
    Database& db = TheDatabase();
    db.decided = true;
    db.names = text ? std::make_unique<PciNames>(std::move(*text)) : nullptr;
}

void SearchPciIds() {
    Database& db = TheDatabase();
    db.decided = false;
    db.names.reset();
}

}  // namespace modfuse
