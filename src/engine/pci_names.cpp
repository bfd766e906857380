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
bool HexField(const std::string& t, std::size_t at, int digits, std::uint32_t& value) {
    if (at + static_cast<std::size_t>(digits) >= t.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(t[at + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return t[at + static_cast<std::size_t>(digits)] == ' ';
}

std::size_t LineEnd(const std::string& t, std::size_t at) {
    const std::size_t end = t.find('\n', at);
    return end == std::string::npos ? t.size() : end;
}

// The name after the ID field and its two blanks, without a carriage return.
std::string NameAfter(const std::string& t, std::size_t from, std::size_t end) {
    while (from < end && t[from] == ' ') ++from;
    std::string name = t.substr(from, end - from);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    return name;
}

// The lines of the block that follows the line at `at`, one tab deeper, as
// ID and name: the devices of a vendor or the sub-classes of a class.
template <typename Visit>
void ForEachChild(const std::string& t, std::size_t at, int digits, Visit visit) {
    std::size_t line = LineEnd(t, at) + 1;
    while (line < t.size()) {
        const std::size_t end = LineEnd(t, line);
        const char c = t[line];
        if (c == '\t') {
            std::uint32_t id;
            if (line + 1 < end && t[line + 1] != '\t' && HexField(t, line + 1, digits, id))
                visit(id, NameAfter(t, line + 1 + static_cast<std::size_t>(digits), end));
        } else if (c != '#' && c != '\n' && c != '\r') {
            return;  // the next vendor or class
        }
        line = end + 1;
    }
}

}  // namespace

PciNames::PciNames(std::string text) : text_(std::move(text)) {}

void PciNames::Index() {
    if (indexed_) return;
    indexed_ = true;
    const std::string& t = text_;
    for (std::size_t line = 0; line < t.size(); line = LineEnd(t, line) + 1) {
        const char c = t[line];
        if (c == 'C' && line + 1 < t.size() && t[line + 1] == ' ') {
            if (classes_ == std::string::npos) classes_ = line;
            continue;
        }
        std::uint32_t id;
        if (HexDigit(c) >= 0 && HexField(t, line, 4, id)) vendors_.emplace_back(static_cast<std::uint16_t>(id), line);
    }
    std::stable_sort(vendors_.begin(), vendors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::string> PciNames::Vendor(std::uint16_t vendor) {
    Index();
    auto it = std::lower_bound(vendors_.begin(), vendors_.end(), vendor,
                               [](const auto& e, std::uint16_t v) { return e.first < v; });
    if (it == vendors_.end() || it->first != vendor) return std::nullopt;
    return NameAfter(text_, it->second + 4, LineEnd(text_, it->second));
}

std::optional<std::string> PciNames::Device(std::uint16_t vendor, std::uint16_t device) {
    Index();
    auto found = devices_.find(vendor);
    if (found == devices_.end()) {
        std::map<std::uint16_t, std::string>& names = devices_[vendor];
        auto it = std::lower_bound(vendors_.begin(), vendors_.end(), vendor,
                                   [](const auto& e, std::uint16_t v) { return e.first < v; });
        if (it != vendors_.end() && it->first == vendor) {
            ForEachChild(text_, it->second, 4, [&](std::uint32_t id, std::string name) {
                names.emplace(static_cast<std::uint16_t>(id), std::move(name));
            });
        }
        found = devices_.find(vendor);
    }
    auto d = found->second.find(device);
    if (d == found->second.end()) return std::nullopt;
    return d->second;
}

std::optional<std::string> PciNames::Class(std::uint8_t base, std::uint8_t sub) {
    Index();
    if (classes_ == std::string::npos) return std::nullopt;
    const std::string& t = text_;
    for (std::size_t line = classes_; line < t.size(); line = LineEnd(t, line) + 1) {
        std::uint32_t id;
        if (t[line] != 'C' || !HexField(t, line + 2, 2, id) || id != base) continue;
        std::optional<std::string> subName;
        ForEachChild(t, line, 2, [&](std::uint32_t s, std::string name) {
            if (s == sub && !subName) subName = std::move(name);
        });
        if (subName) return subName;
        return NameAfter(t, line + 4, LineEnd(t, line));
    }
    return std::nullopt;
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
            Bytes bytes;
            if (!ReadWholeFile(path, bytes)) continue;
            db.names = std::make_unique<PciNames>(std::string(bytes.begin(), bytes.end()));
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
