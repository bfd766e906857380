// PCI names from a pci.ids database, and the JSON members that carry them:
// with a small database of invented names, and with none at all.
#include "engine/pci_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/session.h"
#include "engine/summary_json.h"
#include "image/add_fixture.h"
#include "support/image_builder.h"

namespace modfuse::testing {
namespace {

// A failed read is reported with EXPECT because the fatal ASSERT returns without a value, which
// does not compile in a function that returns a string.
std::string Fixture() {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(DataPath("pci/pci.ids"), b));
    return std::string(b.begin(), b.end());
}

// Restores the search of the files after a test that handed a text over.
struct DatabaseGuard {
    // As a destructor this also runs when a failed ASSERT leaves the test early, so later tests do
    // not inherit the text.
    ~DatabaseGuard() { SearchPciIds(); }
};

TEST(PciNames, VendorsDevicesAndClassesFromTheirOwnLines) {
    PciNames names(Fixture());
    EXPECT_EQ(names.Vendor(0x1234), "Example Graphics Co.");
    EXPECT_EQ(names.Device(0x1234, 0x1111), "Canvas Display Adapter");
    EXPECT_EQ(names.Device(0x1234, 0x2222), "Canvas Two") << "a subsystem line does not end the vendor's devices";
    EXPECT_EQ(names.Device(0x1095, 0x0648), "Wick 648 IDE Bridge") << "a comment line does not end them either";
    EXPECT_EQ(names.Device(0x1000, 0x1000), std::nullopt) << "subsystem IDs are no device IDs";
    EXPECT_EQ(names.Vendor(0x5333), "Prism Imaging");
    // A known vendor does not make its device known: the two lookups fail separately.
    EXPECT_EQ(names.Device(0x5333, 0x8811), std::nullopt);
    EXPECT_EQ(names.Vendor(0x9999), std::nullopt);
    EXPECT_EQ(names.Device(0x9999, 0x0001), std::nullopt);
    EXPECT_EQ(names.Class(0x03, 0x00), "VGA compatible controller");
    EXPECT_EQ(names.Class(0x01, 0x01), "IDE interface");
    EXPECT_EQ(names.Class(0x02, 0x80), "Network controller") << "an unknown sub-class takes its class's name";
    // The fallback to the class name needs the class itself to be listed; otherwise there is no
    // name at all.
    EXPECT_EQ(names.Class(0x0C, 0x00), std::nullopt);

    // Windows line ends and a file without classes.
    PciNames crlf("1234  Example Graphics Co.\r\n\t1111  Canvas Display Adapter\r\n");
    // The carriage return must not end up in the name.
    EXPECT_EQ(crlf.Vendor(0x1234), "Example Graphics Co.");
    EXPECT_EQ(crlf.Device(0x1234, 0x1111), "Canvas Display Adapter");
    EXPECT_EQ(crlf.Class(0x03, 0x00), std::nullopt);
    PciNames empty("");
    EXPECT_EQ(empty.Vendor(0), std::nullopt);
}

// Adds two ROMs to a new sample image and returns the parsed summary. The device names in it come
// from the database in force during the call, so the caller sets that first.
nlohmann::json SummaryWithRoms() {
    Session session;
    std::string message;
    EXPECT_TRUE(session.Open(SampleImage(), "image.bin", message)) << message;
    BeginCapture();
    EXPECT_TRUE(session.Add("/vga", ByteView(ReadRom("r01_vga_pci_a.rom")), "vga.rom").Ok);
    EXPECT_TRUE(session.Add("/pci", ByteView(ReadRom("r06_net_pci.rom")), "net.rom").Ok);
    EndCapture();
    return nlohmann::json::parse(SummaryJson(session.Inspect(true)));
}

// The result points into doc, so doc has to outlive it; a temporary must not be passed. Null when
// no member has the name.
const nlohmann::json* MemberNamed(const nlohmann::json& doc, const std::string& name) {
    for (const auto& m : doc["members"])
        if (m["name"] == name) return &m;
    return nullptr;
}

TEST(PciNames, JsonMembersNameTheirDevicesAndNothingElseChangesWithoutADatabase) {
    // Declared before the first UsePciIdsText, so that the search is restored however the test
    // ends.
    DatabaseGuard guard;
    UsePciIdsText(Fixture());
    nlohmann::json named = SummaryWithRoms();
    // std::nullopt stands for no database at all, unlike an empty text, which would be a database
    // without entries.
    UsePciIdsText(std::nullopt);
    nlohmann::json bare = SummaryWithRoms();

    const nlohmann::json* vga = MemberNamed(named, "vga.rom");
    const nlohmann::json* net = MemberNamed(named, "net.rom");
    // Fatal, because both pointers are dereferenced below.
    ASSERT_TRUE(vga && net);
    EXPECT_EQ((*vga)["pci"]["vendor_name"], "Example Graphics Co.");
    EXPECT_EQ((*vga)["pci"]["device_name"], "Canvas Display Adapter");
    EXPECT_EQ((*vga)["pci"]["class_name"], "VGA compatible controller");
    EXPECT_EQ((*net)["pci"]["device_name"], "Ripple 10/100 Ethernet");
    // The length is in bytes: 78 blocks of 512 are 39936.
    EXPECT_EQ((*vga)["rom"]["declared_length"], 39936);
    EXPECT_EQ((*vga)["rom"]["checksum_ok"], true);
    EXPECT_EQ((*vga)["rom"]["pci"]["code_type"], 0);
    EXPECT_EQ((*vga)["rom"]["pci"]["last_image"], true);
    // The key is present with a null value, not left out: operator[] on a const document requires
    // the key to exist.
    EXPECT_EQ((*vga)["rom"]["pnp"], nullptr);
    EXPECT_EQ((*net)["rom"]["pnp"]["product"], "iPXE");
    EXPECT_EQ((*net)["rom"]["pnp"]["manufacturer"], "http://ipxe.org");

    // Without a database the names are null and the rest is the same.
    auto strip = [](nlohmann::json doc) {
        auto clear = [](nlohmann::json& pci) {
            // Members without PCI data are passed over. For the others the assignment also inserts
            // a missing key, so the comparison below requires the bare document to carry all three
            // names as null.
            if (pci.is_object())
                for (const char* k : {"vendor_name", "device_name", "class_name"}) pci[k] = nullptr;
        };
        for (auto& m : doc["members"]) {
            clear(m["pci"]);
            // A ROM's own header data has a PCI object besides the member's, and it is cleared the
            // same way.
            if (m["rom"].is_object()) clear(m["rom"]["pci"]);
        }
        return doc;
    };
    EXPECT_EQ((*MemberNamed(bare, "vga.rom"))["pci"]["vendor_name"], nullptr);
    // Compares the whole documents, so a difference in any field other than the cleared names
    // fails too.
    EXPECT_EQ(strip(named), bare);
}

}  // namespace
}  // namespace modfuse::testing
