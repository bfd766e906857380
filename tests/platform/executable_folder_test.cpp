// Where the running program lies, and where it looks for the PCI names.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"

namespace modfuse {
namespace {

TEST(ExecutableFolder, HoldsTheRunningProgram) {
    const std::optional<std::string> folder = ExecutableFolder();
    ASSERT_TRUE(folder.has_value());
    const std::filesystem::path p(*folder);
    EXPECT_TRUE(std::filesystem::exists(p / "modfuse_tests") || std::filesystem::exists(p / "modfuse_tests.exe")) << *folder;
#ifdef _WIN32
    // The Windows build looks beside the program.
    EXPECT_EQ(PciIdsLocations(), std::vector<std::string>{*folder + "\\pci.ids"});
#else
    EXPECT_EQ(PciIdsLocations().front(), "/usr/share/misc/pci.ids");
#endif
}

}  // namespace
}  // namespace modfuse
