/*
 * Sets up the fuzz process, builds the images that inputs become, and runs one view of a result.
 * Setup comes first, because DrainOutput ends and restarts the capture it began. An image is made
 * either from raw input, through ImageBytes and ImageFrom, or from a base image that ApplyEdits
 * copies and changes; OpenInPlace puts bytes already in place through the acceptance test. Buffers
 * are moved out and back around each reset, so their memory serves the next input.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/listing.h"
#include "cli/outputs.h"
#include "engine/summary.h"
#include "engine/summary_json.h"
#include "engine/verify.h"
#include "image/layout.h"
#include "lzh/codec_error.h"
#include "platform/console.h"
#include "support/image_builder.h"

namespace modfuse::fuzz {

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    // The array is static because mkdtemp writes the final name into it and the exit handler still
    // reads it after Setup has returned.
    static char dir[] = "/tmp/modfuse-fuzz-XXXXXX";
    if (::mkdtemp(dir) && ::chdir(dir) == 0) {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, 0);
        // If descriptor 0 was closed beforehand, open itself returns 0; closing it then would
        // leave the process without the standard input just set up.
        if (null != 0) ::close(null);
    }
    BeginCapture();
}

void DrainOutput() {
    EndCapture();
    BeginCapture();
}

void ImageBytes(const std::uint8_t* data, std::size_t size, Bytes& out) {
    const std::size_t length = size < 0x20000 ? 0x20000 : size;
    out.assign(length, 0xFF);
    // The parity of the first byte picks the end: three bytes starting with an even one land at
    // 0x1FFFD of a 0x20000 image.
    const bool atEnd = size > 0 && (data[0] & 1) == 0;
    if (size) std::memcpy(out.data() + (atEnd ? length - size : 0), data, size);
}

void ImageFrom(const std::uint8_t* data, std::size_t size, BiosImage& image) {
    // Assigning a fresh BiosImage resets every field, so the buffer is taken out first and keeps
    // its capacity.
    Bytes buffer = std::move(image.Data);
    image = BiosImage{};
    ImageBytes(data, size, buffer);
    image.Data = std::move(buffer);
    image.Name = "fuzz.bin";
    image.S = static_cast<std::uint32_t>(image.Data.size());
    LocateRegions(image);
}

bool OpenInPlace(BiosImage& image) {
    Bytes buffer = std::move(image.Data);
    image = BiosImage{};
    image.Data = std::move(buffer);
    image.Name = "fuzz.bin";
    std::string message;
    if (AcceptImage(image, message) != OpenImageResult::kOpened) return false;
    LocateRegions(image);
    image.FreeAddress = FindFreeAddress(image, true);
    image.FreeAddressLooked = true;
    return true;
}

namespace {

Bytes LargeLayoutImage() {
    using namespace testing;
    ImageBuilder large(0x80000);
    large.Layout(0x70010, {.w6 = 0x1002, .w8 = 0x7001, .w12 = 0xE000, .w18 = 0x0007, .flags = 0x02});
    large.SystemBios(0x10000, 0x8000);
    large.Chain(0x20000, {StoredMember("isa.rom", 0x40A0, Pattern(512, 4), 0xD000),
                          StoredMember("cpu.bin", 0x4001, Pattern(4096, 2))});
    large.BtVga(0x78000, 0x2000, 0x8000);
    large.BtBkVgaRom(0x68000);
    return large.bytes();
}

BaseImage WithAnchors(Bytes data) {
    BaseImage base;
    base.Data = std::move(data);
    BiosImage image = testing::MakeImage(base.Data, true, "base.bin");
    const ImageSummary summary = SummarizeImage(image, SummaryOptions{});
    std::vector<std::uint32_t>& a = base.Anchors;
    a.push_back(summary.SystemBios.Offset);
    for (const MemberSummary& m : summary.Members) a.push_back(m.Offset);
    if (summary.BootVga) a.push_back(summary.BootVga->Offset);
    for (const Region& r : summary.Regions) a.push_back(static_cast<std::uint32_t>(r.Offset));
    a.push_back(static_cast<std::uint32_t>(summary.ChainStart));
    a.push_back(static_cast<std::uint32_t>(summary.SpaceEnd));
    a.push_back(static_cast<std::uint32_t>(base.Data.size() - 0x100));
    // The layout record (its flags byte lies 26 bytes below the marker), the
    // checksum block, the IMD area and the non-compressed block's tail.
    if (image.LayoutFound) a.push_back(image.M >= 26 ? image.M - 26 : 0);
    a.push_back(image.ChecksumBlock);
    if (image.ImdOffset) a.push_back(image.ImdOffset);
    a.push_back(image.AreaEnd >= 32 ? image.AreaEnd - 32 : 0);
    // Clamping keeps each anchor on a byte of the image. Sorting and dropping duplicates then fix
    // the numbering that edits use, so an added anchor can shift what an existing input hits.
    for (std::uint32_t& offset : a) offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(base.Data.size() - 1));
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return base;
}

}  // namespace

const BaseImage& Base(int which) {
    // The sample writer's image in its compact form: the same layout and members,
    // with a module and ROMs small enough to expand on every input.
    static const BaseImage bases[kBaseImages] = {WithAnchors(testing::DemoImage(true)), WithAnchors(LargeLayoutImage())};
    // The bases are built on the first call; `which` wraps, so 2 gives base 0, and must not be
    // negative.
    return bases[which % kBaseImages];
}

void ApplyEdits(const std::uint8_t* data, std::size_t size, const BaseImage& base, Bytes& image) {
    image.assign(base.Data.begin(), base.Data.end());
    const std::size_t length = image.size();
    std::size_t i = 0;
    while (i + 4 <= size) {
        const std::uint8_t where = data[i];
        const std::uint32_t low = std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        std::uint64_t offset;
        if (where & 0x80) {
            const std::uint32_t anchor = base.Anchors[(where & 0x7F) % base.Anchors.size()];
            // Adding the length first keeps a negative distance from going below zero: anchor 0x10
            // with distance -0x20 in 0x80000 bytes gives 0x7FFF0.
            offset = (anchor + length + static_cast<std::int16_t>(low)) % length;
        } else {
            offset = ((std::uint64_t{where} << 16) | low) % length;
        }
        const std::uint8_t count = data[i + 3];
        i += 4;
        if (count < 0x80) {
            const std::size_t n = std::min<std::size_t>({count, size - i, length - offset});
            std::memcpy(image.data() + offset, data + i, n);
            // Steps over the whole announced count even if fewer bytes were copied; past the
            // input's end this ends the loop.
            i += count;
        } else {
            if (i >= size) break;
            // A count of 0x83 fills 3 * 16 + 16 = 64 bytes, cut at the image's end.
            const std::size_t n = std::min<std::size_t>((std::size_t{count} & 0x7F) * 16 + 16, length - offset);
            std::memset(image.data() + offset, data[i], n);
            i += 1;
        }
    }
}

// Only the low two bits of `view` count. The listing alone absorbs a CodecError; from the other
// views one passes to the caller.
void RunView(const BiosImage& image, int view) {
    SummaryOptions options;
    switch (view & 3) {
        case 0:
            try {
                PrintListing(SummarizeImage(image, options), "fuzz.bin");
            } catch (const CodecError&) {
                // A damaged CPU code member ends the listing with a fatal message: a normal end.
            }
            break;
        case 1:
            options.ExpandAll = true;
            (void)SummaryJson(SummarizeImage(image, options));
            break;
        case 2:
            options.ExpandAll = true;
            PrintMap(SummarizeImage(image, options), 64);
            break;
        default:
            options.ExpandAll = true;
            PrintVerify(VerifyImage(image, SummarizeImage(image, options)), "fuzz.bin");
            break;
    }
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace modfuse::fuzz
