// The microcode table at the end of the /D listing, through the built binary.
#include <gtest/gtest.h>

#include <string>

#include "support/image_builder.h"
#include "support/microcode_records.h"
#include "support/run_binary.h"

namespace modfuse::testing {
namespace {

const std::string kTable =
    "\n                          ** Micro Code Information **\n"
    "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n"
    "------------------+--------------------+--------------------+-------------------\n";

// Boot-block updates, then those of the CPU code component, one table; the
// component's scratch file is gone afterwards.
TEST(MicrocodeCli, ListingEndsWithTheTable) {
    TempDir dir;
    ImageBuilder b(0x40000);
    LayoutWords w;
    w.w8 = 0xE000;
    w.w12 = 0xE000;
    w.w21 = 0xF800;  // boot-block updates at 0x2F800, above the layout record
    b.Layout(0x2F010, w);
    b.SystemBios(0, 0x8000);
    b.Chain(0x10000, {StoredMember("logo.bmp", 0x4000, Pattern(0x100)),
                      StoredMember("CPUCODE.BIN", 0x4001,
                                   Join({Update(0x0686, 0x07, 4), Update(0x0F27, 0x2A, 4), Update(0x0665, 0x01, 0x10),
                                         Update(0x06B1, 0x1C, 8, false)}))});
    b.Put(0x2F800, ByteView(Update(0x0633, 0x13, 1)));
    ASSERT_TRUE(b.Save(dir.file("bios.bin")));
    RunOptions options;
    options.directory = dir.path();
    RunResult r = RunModfuse({"bios.bin", "/D"}, options);
    EXPECT_EQ(r.exitCode, 0);
    const std::string rows = "SLOT1  13   0633  |  SLOT2  07   0686  |  PGA478 2A   0F27  |  PPGA   01   0665\n";
    // The table ends the listing of the components; an image with a logo
    // member then names the logo signature and the form of each logo.
    const std::string logos = "\n Logo signature: 54 56 42 4D (none found, new logos get TVBM)\n"
                              " 1. LOGO BitMap: another form\n";
    ASSERT_GE(r.out.size(), kTable.size() + rows.size() + logos.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kTable.size() - rows.size() - logos.size()), kTable + rows + logos);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bios.bin"});
}

}  // namespace
}  // namespace modfuse::testing
