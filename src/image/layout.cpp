#include "image/layout.h"

#include "platform/files.h"

namespace modfuse {

OpenImageResult LoadImage(const std::string& name, BiosImage& image, std::string&) {
    image.Name = name;
    if (!ReadWholeFile(name, image.Data)) return OpenImageResult::kNotFound;
    image.S = static_cast<std::uint32_t>(image.Data.size());
    return OpenImageResult::kOpened;
}
std::uint32_t FindBlockSignature(const BiosImage&, std::uint32_t, std::string_view) { return kNoSignature; }
bool TestBlockSignature(const BiosImage&, std::uint32_t, std::string_view) { return false; }
LayoutMarker FindLayoutMarker(const BiosImage&) { return {}; }
void LocateRegions(BiosImage&) {}
std::uint32_t ReadNcpuSize(const BiosImage&, std::uint32_t) { return 0; }
std::optional<std::uint32_t> FindFreeAddress(const BiosImage&, bool) { return std::nullopt; }
std::uint32_t FindNcpuSizeAfterFree(const BiosImage&) { return 0; }
ChainEntry ReadMemberAt(const BiosImage&, std::uint32_t) { return {}; }
void CompactChain(BiosImage&, std::uint32_t, std::uint32_t, std::uint32_t) {}
std::uint64_t FileLength(const std::string& name) { return FileLengthOf(name); }

}  // namespace modfuse
