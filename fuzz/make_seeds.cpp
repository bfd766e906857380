// Writes the seeds that are built rather than kept as files, into the folder
// given as the first argument:
//   images/  whole images for fuzz_image: the README sample, the sample
//            writer's image and a few shapes of the test builder;
//   edits/   inputs of fuzz_listing and fuzz_edit: selector bytes and edits
//            of the base images at their structures (fuzz_support.h);
//   driver/  image inputs of fuzz_driver, one for each of its argument lines.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "support/image_builder.h"

namespace {

using namespace modfuse;
using namespace modfuse::testing;

bool Write(const std::string& path, const Bytes& bytes) { return WriteWholeFile(path, ByteView(bytes)); }

// An edit at `distance` from anchor `anchor`, copying `bytes`.
void CopyAt(Bytes& input, int anchor, std::int16_t distance, const Bytes& bytes) {
    input.push_back(static_cast<std::uint8_t>(0x80 | anchor));
    input.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(distance) >> 8));
    input.push_back(static_cast<std::uint8_t>(distance));
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

// An edit at anchor `anchor` that fills 16 * blocks bytes with `value`.
void FillAt(Bytes& input, int anchor, int blocks, std::uint8_t value) {
    input.insert(input.end(), {static_cast<std::uint8_t>(0x80 | anchor), 0, 0,
                               static_cast<std::uint8_t>(0x80 | (blocks - 1)), value});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    for (const char* sub : {"/images", "/edits", "/driver"}) ::mkdir((dir + sub).c_str(), 0755);

    ImageBuilder small(0x20000);
    small.Layout(0x1F010, {.w8 = 0x1000, .w12 = 0xE000});
    small.Chain(0, {StoredMember("a.rom", 0x4080, Pattern(300, 1)), StoredMember("cpu.bin", 0x4001, Pattern(4096, 2))});
    small.Bs1(0x1C000, 0xFFFFE000);
    small.NcpuTail(0x1E000, Pattern(2048, 3));
    const Bytes images[] = {SampleImage(), fuzz::Base(0).Data, fuzz::Base(1).Data, small.bytes()};
    const char* const names[] = {"sample", "demo", "large", "small"};
    bool ok = true;
    for (int i = 0; i < 4; ++i) ok = Write(dir + "/images/" + names[i] + ".bin", images[i]) && ok;

    // Edits: for each base, the image as it is and a few changes at its
    // structures, with each selector of fuzz_listing (one byte) and of
    // fuzz_edit (four bytes: operation, kind, slot and base, group).
    int count = 0;
    for (int base = 0; base < fuzz::kBaseImages; ++base) {
        const std::size_t anchors = fuzz::Base(base).Anchors.size();
        std::vector<Bytes> edits = {{}};
        for (std::size_t a = 0; a < anchors; ++a) {
            Bytes e;
            CopyAt(e, static_cast<int>(a), 0, {0x00, 0x10});
            edits.push_back(e);
            Bytes f;
            FillAt(f, static_cast<int>(a), 4, 0xFF);
            edits.push_back(f);
        }
        for (std::size_t i = 0; i < edits.size(); ++i) {
            Bytes listing = {static_cast<std::uint8_t>(base | (i % 2) << 1)};
            listing.insert(listing.end(), edits[i].begin(), edits[i].end());
            ok = Write(dir + "/edits/l" + std::to_string(count) + ".bin", listing) && ok;
            // Release, extract and the adds, over the kinds and slots.
            const std::uint8_t operation = static_cast<std::uint8_t>((i % 4) << 6);
            Bytes edit = {operation, static_cast<std::uint8_t>(i * 7 % 15),
                          static_cast<std::uint8_t>(base << 7 | i % 14), static_cast<std::uint8_t>((i % 2) << 7 | i % 28)};
            edit.insert(edit.end(), edits[i].begin(), edits[i].end());
            ok = Write(dir + "/edits/e" + std::to_string(count) + ".bin", edit) && ok;
            ++count;
        }
    }

    // The driver: each argument line of the image inputs on the README
    // sample, and a few on the sample writer's image and the small one.
    for (int run = 0; run < 14; ++run) {
        const Bytes& image = images[run < 11 ? 0 : run == 13 ? 3 : 1];
        Bytes input = {0, static_cast<std::uint8_t>(run % 11)};
        input.insert(input.end(), image.begin(), image.end());
        ok = Write(dir + "/driver/image" + std::to_string(run) + ".bin", input) && ok;
    }
    return ok ? 0 : 1;
}
