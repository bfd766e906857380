/*
 * Makes the images for the listing tests: a table pairs the name of an expected text with a
 * function that builds its image through ImageBuilder. All but one of the functions start from
 * ListingBaseImage and add members or boot block records at fixed offsets; the small image lays
 * out its own, because its chain starts at 0, where the base has its module. An image is built
 * when its function is called, and the caller gets a copy.
 */
#include "support/listing_fixtures.h"

namespace modfuse::testing {

const char kMicrocodeTitle[] = "\n                          ** Micro Code Information **\n";

LayoutWords PageWords(std::uint16_t w8, std::uint16_t w12) {
    LayoutWords w;
    w.w8 = w8;
    w.w12 = w12;
    return w;
}

ImageBuilder ListingBaseImage() {
    ImageBuilder b(0x40000);
    b.SystemBios(0, 0x8000, "original.bin", 0x20000);
    b.Layout(0x2F010, PageWords(0x1000, 0xE000));
    return b;
}

Bytes FakeLh5Member(const std::string& name, std::uint16_t type, std::size_t packed, std::uint32_t original) {
    // The packed size is also the filler's seed, so members of different sizes start from
    // different seeds. The original size is passed on as given and need not match the data.
    return MemberBytes("-lh5-", name, type, Pattern(packed, static_cast<std::uint32_t>(packed)), original);
}

const std::vector<ListingFixture>& ListingFixtures() {
    // Made once, on the first call. The lambdas capture nothing, which lets them convert to the
    // plain function pointer in build.
    static const std::vector<ListingFixture> fixtures = {
        {"empty_chain.txt", [] { return ListingBaseImage().bytes(); }},
        {"several_kinds.txt",
         [] {
             ImageBuilder b = ListingBaseImage();
             b.Chain(0x10000, {
                                  FakeLh5Member("vgabios.rom", 0x4080, 0x3000, 0x8000),
                                  FakeLh5Member("jpeg1.bin", 0x4058, 0x2000, 0x1000000),  // 17-character name
                                  FakeLh5Member("jpegeng.bin", 0x405C, 0x800, 0x1234),    // "JPEG ENGINE"
                                  FakeLh5Member("scsi\x1b[31m.rom", 0x4086, 0x2A00, 0x4000),
                                  StoredMember("lip.bin", 0x8000, Pattern(0x100)),
                                  StoredMember("a_rather_long_member_name_of_fifty_characters_.bin", 0x4044,
                                               Pattern(0x60)),
                              });
             return b.bytes();
         }},
        {"ncpu_tail.txt",
         [] {
             ImageBuilder b = ListingBaseImage();
             b.Member(0x10000, StoredMember("vga2.rom", 0x4081, Pattern(0x1000)));
             // The tail fills 0x2DFE0 to 0x2E000, the end of the code space, and the block lies
             // below it.
             b.NcpuTail(0x2E000, Pattern(0x1800, 4));
             b.BtBkVgaRom(0x30000);
             b.PutU16(0x30010, 0xAA55);
             return b.bytes();
         }},
        {"boot_block_vga.txt",
         [] {
             ImageBuilder b = ListingBaseImage();
             b.Member(0x10000, FakeLh5Member("logo.bmp", 0x4000, 0x1200, 0x4B000));
             b.BtVga(0x30100, 0x2000, 0);
             b.PutU16(0x30110, 0xAA55);
             // This comes to 0x32000: the last 64 KB start at 0x30000, and 0x2000 is the word
             // given to BtVga above.
             b.Member(0x40000 - 0x10000 + 0x2000, FakeLh5Member("bootvga.rom", 0x4080, 0x5000, 0x9000));
             return b.bytes();
         }},
        {"small_no_system_bios.txt",
         [] {
             ImageBuilder b(0x40000);
             b.Layout(0x2F010, PageWords(0x1000, 0xE000));
             b.Chain(0, {StoredMember("net.rom", 0x4087, Pattern(0x3000)),
                         FakeLh5Member("isa.rom", 0x40A7, 0x700, 0x4000)});
             b.SystemBios(0x20000, 0x100, "bootblk.bin", 0x10000);
             return b.bytes();
         }},
        {"garbage_end.txt",
         [] {
             ImageBuilder b = ListingBaseImage();
             // The text has to start exactly at the chain's end, where the next header would be;
             // its 27 bytes stop short of end + 0x100.
             std::uint32_t end = b.Chain(0x10000, {FakeLh5Member("epa.bmp", 0x4002, 0x400, 0x2000),
                                                   StoredMember("oem0.bin", 0x4012, Pattern(0x500))});
             b.PutText(end, "not a member: garbage bytes");
             b.Member(end + 0x100, StoredMember("hidden.rom", 0x4080, Pattern(0x10)));  // never reached
             return b.bytes();
         }},
    };
    return fixtures;
}

}  // namespace modfuse::testing
