// Names of PCI vendors, devices and classes from a pci.ids database (the
// text file that the Linux tools share). The text is read at the first name
// asked for, and only the lines of the vendors asked for are taken apart
// (the vendors are in the order of their IDs, as the file keeps them): a
// run that names nothing reads nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace modfuse {

class PciNames {
public:
    explicit PciNames(std::string text);
    explicit PciNames(std::unique_ptr<MappedFile> file);
    PciNames(const PciNames&) = delete;  // the view points into the object itself
    PciNames& operator=(const PciNames&) = delete;
    std::optional<std::string> Vendor(std::uint16_t vendor);
    std::optional<std::string> Device(std::uint16_t vendor, std::uint16_t device);
    // The sub-class's name ("VGA compatible controller"), else the base class's.
    std::optional<std::string> Class(std::uint8_t base, std::uint8_t sub);

private:
    void Index();
    std::size_t VendorLineFrom(std::size_t from, std::uint16_t& id) const;
    std::size_t FindVendor(std::uint16_t vendor);
    std::string owned_;
    std::unique_ptr<MappedFile> file_;
    std::string_view text_;  // of owned_ or file_
    bool indexed_ = false;
    std::size_t classes_ = std::string::npos;  // the first class line
    std::size_t vendorsEnd_ = 0;               // the vendor lines lie before this
    std::map<std::uint16_t, std::size_t> vendorLines_;  // the vendors asked for: their line, or npos
    std::map<std::uint32_t, std::optional<std::string>> devices_;     // vendor << 16 | device, as asked for
    std::map<std::uint32_t, std::optional<std::string>> classNames_;  // base << 8 | sub, as asked for
};

// The database of this process: the text handed over with UsePciIdsText,
// else the first file of PciIdsLocations (platform/files.h) that can be
// read, looked for at the first call. nullptr when there is none.
PciNames* ProcessPciNames();
// Takes this text as the database (nullopt: no database at all), in place
// of the search: for the page, which loads its copy itself, and for tests.
void UsePciIdsText(std::optional<std::string> text);
// Goes back to the search of the files.
void SearchPciIds();

}  // namespace modfuse
