// Release of components already in the image: the slot menus with a scripted
// standard input, the messages for missing components, and the compaction.
#include "image/release_extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/release_fixture.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/image_builder.h"
#include "support/scripted_input.h"

namespace modfuse {
namespace {

using testing::ComponentImage;
using testing::ImageBuilder;
using testing::MakeImage;
using testing::Pattern;
using testing::ReleaseExtractPass;
using testing::RunReleaseExtract;
using testing::ScratchDir;
using testing::ScriptedStdin;
using testing::StoredMember;

using Component = testing::ChainComponent;

constexpr std::uint32_t kSize = testing::kComponentImageSize;
constexpr std::uint32_t kChainStart = testing::kComponentChainStart;
constexpr std::uint32_t kAreaEnd = testing::kComponentAreaEnd;

// Type words of the chain, walked with the test's own reading of the format.
std::vector<std::uint16_t> ChainTypes(const Bytes& data) {
    std::vector<std::uint16_t> types;
    ByteView v(data);
    std::uint64_t p = kChainStart;
    MemberHeader h;
    while (v.matches(p + 2, "-lh", 3) && v.u32or(p + 7, 0xFFFFFFFF) != 0xFFFFFFFF &&
           ParseMemberHeader(v.sub(p, 257), h)) {
        types.push_back(h.TypeWord);
        p += std::uint64_t{h.HeaderSize} + h.PackedSize + 3;
    }
    return types;
}

const Bytes kA = Pattern(0x300, 11), kB = Pattern(0x401, 12), kC = Pattern(0x222, 13);

// The slot menus: which lines they show, how a choice is read, and which member
// a release then removes.
TEST(ReleaseTest, SlotMenuChoices) {
    struct Case {
        const char* what;
        std::vector<Component> chain;
        int option;
        std::uint16_t typeWord;
        std::string input;
        std::string out;
        std::vector<std::uint16_t> left;  // chain after the pass
        bool abort;
    };
    const std::vector<Component> vga = {{0x4080, "one.rom", kA}, {0x4000, "logo.bmp", kB}, {0x4082, "three.rom", kC}};
    const std::string vgaMenu = "VGA ROM - - - [1] : one.rom\nVGA ROM - - - [3] : three.rom\nEnter a choice:\n";
    const std::vector<Component> isa = {{0x40A1, "b.rom", kA}, {0x40A5, "two.rom", kB}, {0x4086, "pci.rom", kC}};
    const std::string isaMenu = "ISA ROM - - - [B] : b.rom\nISA ROM - - - [2] : two.rom\nEnter a choice:\n";
    const Case cases[] = {
        {"VGA slot 3 chosen", vga, 1, 0x4080, "3\n", vgaMenu + "[VGA-3] ROM is release\n", {0x4080, 0x4000}, false},
        {"VGA choice of a slot not shown", vga, 1, 0x4080, "2\n", vgaMenu + "Can't found [VGA] ROM...\n",
         {0x4080, 0x4000, 0x4082}, false},
        {"rest of the choice line ignored", vga, 1, 0x4080, "1 and more\n", vgaMenu + "[VGA-1] ROM is release\n",
         {0x4000, 0x4082}, false},
        {"invalid choice ends the command line", vga, 1, 0x4080, "x\n", vgaMenu, {0x4080, 0x4000, 0x4082}, true},
        {"empty choice line", vga, 1, 0x4080, "\n", vgaMenu, {0x4080, 0x4000, 0x4082}, true},
        {"end of input at the choice", vga, 1, 0x4080, "", vgaMenu, {0x4080, 0x4000, 0x4082}, true},
        {"NUL bytes at the choice", vga, 1, 0x4080, std::string(1000, '\0'), vgaMenu, {0x4080, 0x4000, 0x4082}, true},
        {"single PCI ROM needs no choice", {{0x4000, "logo.bmp", kA}, {0x4086, "scsi.rom", kB}}, 13, 0x4086, "",
         "PCI ROM - - - [A] : scsi.rom\n[PCI-A] ROM is release\n", {0x4000}, false},
        {"PCI lower-case letter", {{0x4086, "a.rom", kA}, {0x4088, "c.rom", kB}}, 13, 0x4086, "c\n",
         "PCI ROM - - - [A] : a.rom\nPCI ROM - - - [C] : c.rom\nEnter a choice:\n[PCI-C] ROM is release\n", {0x4086},
         false},
        {"ISA digit 2 is slot 5", isa, 17, 0x40A0, "2\n", isaMenu + "[ISA-2] ROM is release\n", {0x40A1, 0x4086},
         false},
        {"ISA letter b is slot 1", isa, 17, 0x40A0, "b\n", isaMenu + "[ISA-B] ROM is release\n", {0x40A5, 0x4086},
         false},
        // ISA has eight slots: "5" or "E" names none of them and must not reach
        // the PCI ROM whose type word lies past the ISA range.
        {"ISA digit past the slots", isa, 17, 0x40A0, "5\n", isaMenu + "Can't found [ISA] ROM...\n",
         {0x40A1, 0x40A5, 0x4086}, false},
        {"ISA letter past the letter slots", isa, 17, 0x40A0, "E\n", isaMenu + "Can't found [ISA] ROM...\n",
         {0x40A1, 0x40A5, 0x4086}, false},
        {"too long a choice line is asked again", vga, 1, 0x4080, "3" + std::string(300, 'x') + "\n3\n",
         vgaMenu + "The answer is longer than 255 characters.\nEnter a choice:\n[VGA-3] ROM is release\n",
         {0x4080, 0x4000}, false},
        {"too long, then the end of input", vga, 1, 0x4080, "3" + std::string(300, 'x') + "\n",
         vgaMenu + "The answer is longer than 255 characters.\nEnter a choice:\n", {0x4080, 0x4000, 0x4082}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b = ComponentImage(c.chain);
        BiosImage image = MakeImage(b.bytes());
        ReleaseExtractPass pass = RunReleaseExtract(image, c.option, c.typeWord, false, c.input);
        EXPECT_EQ(pass.out.out, c.out);
        EXPECT_EQ(ChainTypes(image.Data), c.left);
        EXPECT_EQ(pass.state.AbortFlag, c.abort);
        EXPECT_EQ(image.Changed, c.left.size() != c.chain.size());
        if (c.left.size() == c.chain.size()) {
            EXPECT_TRUE(image.Data == b.bytes());
        }
        // A missing slot and every answer that ends the command line are failures.
        const bool failed = c.abort || c.out.find("Can't found") != std::string::npos;
        EXPECT_EQ(pass.state.ErrorBits.test(static_cast<std::size_t>(c.option - 1)), failed);
    }
}

// Every form of the message for a component that is not there; the image
// stays untouched, and the pass is recorded as failed (it used to pass for a
// success).
TEST(ReleaseTest, MissingComponentMessages) {
    struct Case {
        int option;
        std::uint16_t typeWord;
        int group;
        const char* out;
    };
    const Case cases[] = {
        {8, 0x4001, 0, "Can't found [CPUCODE] ROM...\n"},
        {53, 0x402E, 5, "Can't found [GROUP5] ROM...\n"},
        {1, 0x4080, 0, "Can't found [VGA] ROM...\n"},
        {13, 0x4086, 0, "Can't found [PCI] ROM...\n"},
        {17, 0x40A0, 0, "Can't found [ISA] ROM...\n"},
        {4, 0x8000, 0, "Can't found [Other] ROM...\n"},
    };
    ImageBuilder b = ComponentImage({{0x4000, "logo.bmp", kA}, {0x4003, "acpi.bin", kB}});
    for (bool extract : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.out);
            BiosImage image = MakeImage(b.bytes());
            ReleaseExtractPass pass = RunReleaseExtract(image, c.option, c.typeWord, extract, "\n", c.group);
            EXPECT_EQ(pass.out.out, c.out);
            EXPECT_TRUE(image.Data == b.bytes());
            EXPECT_FALSE(image.Changed);
            EXPECT_TRUE(pass.state.ErrorBits.test(static_cast<std::size_t>(c.option - 1)));
            EXPECT_FALSE(pass.state.AbortFlag);
        }
    }
}

// Releasing the last member: the chain ends where it began and everything
// from there to the bound is free space again.
TEST(ReleaseTest, LastMemberLeavesFreeSpaceUpToTheBound) {
    ImageBuilder b = ComponentImage({{0x4000, "logo.bmp", kA}, {0x4003, "acpi.bin", kB}, {0x4001, "cpucode.bin", kC}});
    std::uint32_t last = kChainStart + static_cast<std::uint32_t>(StoredMember("logo.bmp", 0x4000, kA).size() +
                                                                  StoredMember("acpi.bin", 0x4003, kB).size() + 2);
    BiosImage image = MakeImage(b.bytes());
    ReleaseExtractPass pass = RunReleaseExtract(image, 8, 0x4001, false, "");
    EXPECT_EQ(pass.out.out, "[CPUCODE] ROM is release\n");
    EXPECT_EQ(ChainTypes(image.Data), (std::vector<std::uint16_t>{0x4000, 0x4003}));
    // Before the position nothing changed; from it to AreaEnd everything is 0xFF.
    ASSERT_TRUE(std::equal(b.bytes().begin(), b.bytes().begin() + last, image.Data.begin()));
    for (std::uint32_t i = last; i < kAreaEnd; ++i) ASSERT_EQ(image.Data[i], 0xFF) << std::hex << i;
    ASSERT_TRUE(std::equal(b.bytes().begin() + kAreaEnd, b.bytes().end(), image.Data.begin() + kAreaEnd));
    EXPECT_TRUE(image.Changed);
}

// A release beside the non-compressed CPU code block: the members move down
// and the block with its tail, from the free address up, stays as it was. The
// block is kept also when its "*BS1" record is missing.
TEST(ReleaseTest, KeepsTheNonCompressedCpuCodeBlock) {
    const Bytes block = Pattern(0x1000, 21);
    const std::uint32_t blockStart = kAreaEnd - 32 - 0x1000;
    const std::vector<Component> chain = {{0x4000, "logo.bmp", kA}, {0x4003, "acpi.bin", kB}, {0x4086, "x.rom", kC}};
    for (bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with *BS1" : "without *BS1");
        auto build = [&](const std::vector<Component>& members) {
            ImageBuilder b = ComponentImage(members);
            b.NcpuTail(kAreaEnd, block);
            if (withRecord) b.Bs1(0x3A000, blockStart - kSize);
            return b;
        };
        ImageBuilder before = build(chain);
        ImageBuilder expected = build({chain[1], chain[2]});
        BiosImage image = MakeImage(before.bytes());
        ASSERT_EQ(image.NcpuSize, 0x1000u);
        ReleaseExtractPass pass = RunReleaseExtract(image, 5, 0x4000, false, "");
        EXPECT_EQ(pass.out.out, "[Logo] ROM is release\n");
        EXPECT_TRUE(image.Data == expected.bytes());
        ASSERT_TRUE(std::equal(before.bytes().begin() + blockStart, before.bytes().end(),
                               image.Data.begin() + blockStart));
    }
}

// A "*BS1" record that points into the chain would make the compaction cut
// members apart: the release is refused and the image left alone.
TEST(ReleaseTest, RefusesABoundBelowTheChainEnd) {
    ImageBuilder b = ComponentImage({{0x4000, "logo.bmp", kA}, {0x4003, "acpi.bin", kB}});
    b.Bs1(0x3A000, kChainStart + 0x10 - kSize);
    BiosImage image = MakeImage(b.bytes());
    ReleaseExtractPass pass = RunReleaseExtract(image, 5, 0x4000, false, "");
    EXPECT_EQ(pass.out.out,
              "The components run past offset 10010, where their space ends;\nnothing was released.\n");
    EXPECT_TRUE(image.Data == b.bytes());
    EXPECT_TRUE(pass.state.ErrorBits.test(4));
}

}  // namespace
}  // namespace modfuse
