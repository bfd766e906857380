// Updates in the processor's microcode update format: reading files of them
// (binary and text form), their checks, names and dates, and the edits of the
// records of an image in memory, compared byte for byte with the record list
// that the component and the non-compressed block must hold afterwards.
#include "payload/microcode_update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/summary.h"
#include "lzh/archive.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "support/image_builder.h"
#include "support/logo_fixtures.h"
#include "support/microcode_records.h"

namespace modfuse {
namespace {

using testing::ImageBuilder;
using testing::Join;
using testing::StoredMember;

// Real records, copied from the CPU code components of real images.
const char* const k651Old = "cpu00651_plat01_ver00000029_1998-01-23.bin";
const char* const k651New = "cpu00651_plat01_ver00000040_1999-05-25.bin";
const char* const k681 = "cpu00681_plat10_ver00000011_1999-09-21.bin";
const char* const k683 = "cpu00683_plat10_ver00000010_2000-01-10.bin";
const char* const k683Text = "cpu00683_plat10_ver00000010.dat";
const char* const k686p10 = "cpu00686_plat10_ver00000008_2000-05-05.bin";
const char* const k686p01 = "cpu00686_plat01_ver00000007_2000-05-05.bin";
const char* const kBadSum = "bad_sum_cpu00670_plat01_ver00000006_1998-05-28.bin";

Bytes Data(const std::string& relative) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(std::string(MODFUSE_TEST_DATA) + "/" + relative, b)) << relative;
    return b;
}
Bytes Real(const char* name) { return Data(std::string("microcode/") + name); }

// An update of more than 2048 bytes, with its sizes in the header.
Bytes Big(std::uint32_t revision) { return testing::Update(0x0F29, revision, 2, true, 4096, 4096, revision); }

class Captured : public MessageSink {
public:
    std::string text;
    void Text(Channel, std::string_view t) override { text.append(t); }
};

constexpr std::uint32_t kAreaEnd = 0x3E000;

// A 256 KB image with its layout record, a System BIOS module, the given
// chain from 0x10000 and, when given, a non-compressed CPU code block named
// by a free-address record.
ImageBuilder Image(const std::vector<Bytes>& chain, const std::optional<Bytes>& ncpu = std::nullopt) {
    ImageBuilder b(0x40000);
    testing::LayoutWords w;
    w.w12 = 0xE000;  // AreaEnd 0x3E000
    b.Layout(0x3F000, w);
    b.SystemBios(0, 0x8000);
    if (!chain.empty()) b.Chain(0x10000, chain);
    if (ncpu) {
        b.NcpuTail(kAreaEnd, *ncpu);
        b.Bs1(0x3B000, kAreaEnd - 32 - static_cast<std::uint32_t>(ncpu->size()) - 0x40000u);
    }
    return b;
}

Bytes Component(const Bytes& records) { return StoredMember("CPUCODE.BIN", 0x4001, records); }

MicrocodeOperation Add(const char* name) {
    MicrocodeOperation op;
    op.Name = name;
    op.File = Real(name);
    return op;
}
MicrocodeOperation AddBytes(const char* name, const Bytes& file) {
    MicrocodeOperation op;
    op.Name = name;
    op.File = file;
    return op;
}
MicrocodeOperation Remove(const char* selector) {
    MicrocodeOperation op;
    op.What = MicrocodeOperation::kRemove;
    op.Name = selector;
    EXPECT_TRUE(ParseUpdateSelector(selector, op.Signature, op.Platforms));
    return op;
}

struct Edited {
    bool ok = false;
    std::string text;
    BiosImage image;
    RunState state;
};

Edited Edit(const Bytes& bytes, const std::vector<MicrocodeOperation>& ops, bool force = false) {
    Edited e;
    e.image = testing::MakeImage(bytes);
    e.image.FreeAddress = FindFreeAddress(e.image, true);
    e.image.FreeAddressLooked = true;
    e.state.Force = force;
    e.state.ImageName = e.image.Name;
    Captured sink;
    {
        ScopedMessageSink keep(&sink);
        e.ok = EditMicrocode(e.image, e.state, ops);
    }
    e.text = sink.text;
    return e;
}

// The expanded data of the image's CPU micro code component; nothing when it has none.
std::optional<Bytes> ComponentData(const Bytes& bytes) {
    BiosImage image = testing::MakeImage(bytes);
    const ImageSummary s = SummarizeImage(image);
    std::optional<Bytes> data;
    for (const MemberSummary& m : s.Members)
        if (m.Header.TypeWord == 0x4001) data = CpuCodeOf(image, m.Offset);
    return data;
}

// The records of the non-compressed block, as its tail gives its size.
Bytes NcpuBlock(const Bytes& bytes) {
    BiosImage image = testing::MakeImage(bytes);
    const std::uint32_t size = ReadNcpuSize(image, kAreaEnd);
    return ByteView(bytes).copy(kAreaEnd - 32 - size, size);
}

// ---- files of updates ----

TEST(MicrocodeFileTest, ReadsBinaryAndTextFormsAndRefusesWithTheReason) {
    const Bytes a = Real(k681), b = Real(k683);
    Bytes badVersion = a;
    badVersion[0] = 2;
    Bytes sizes = testing::Update(0x0686, 7, 4);  // data size 2000 with a total size of 0
    Bytes text = Real(k683Text);
    std::string junk = "0x00000001, hello\n";
    const struct Case {
        const char* what;
        Bytes file;
        std::vector<Bytes> updates;  // empty: refused
        const char* reason;
    } cases[] = {
        {"one binary update", a, {a}, ""},
        {"two, then erased filler", [&] { Bytes f = Join({a, b}); f.resize(f.size() + 4096, 0xFF); return f; }(), {a, b}, ""},
        {"the published text form, with comments and CR LF", text, {b}, ""},
        {"a 4 KB update with its sizes", Big(0x2C), {Big(0x2C)}, ""},
        {"empty", {}, {}, "it is empty"},
        {"text with other words", Bytes(junk.begin(), junk.end()), {}, "neither a word (0x........) nor a comment"},
        {"cut short", ByteView(a).copy(0, 2000), {}, "but 2000 bytes are left"},
        {"header version 2 after a good one", Join({a, badVersion}), {}, "header version 2, not 1"},
        {"a bad checksum", Real(kBadSum), {}, "word sum is B7000000h, not 0"},
        {"data and total sizes that do not agree", sizes, {}, "do not agree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> got;
        std::string reason;
        const bool ok = ReadUpdateFile(ByteView(c.file), got, reason);
        EXPECT_EQ(ok, !c.updates.empty()) << reason;
        if (ok) EXPECT_EQ(got, c.updates);
        else EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// An extended signature table is checked by its own checksum, apart from
// the sum of the whole update.
TEST(MicrocodeFileTest, ExtendedSignatureTable) {
    auto make = [](bool tableSumOk) {
        Bytes u = testing::Pattern(3072, 5);
        const std::uint32_t header[9] = {1, 0x21, 0x12312004, 0x06F6, 0, 1, 0x01, 2000, 3072};
        for (int i = 0; i < 9; ++i) PutU32(&u[4 * i], header[i]);
        const std::size_t ext = 2048;
        PutU32(&u[ext], 1);  // one extended signature
        std::fill(u.begin() + ext + 8, u.begin() + ext + 20, 0);
        PutU32(&u[ext + 20], 0x06F7);
        PutU32(&u[ext + 24], 0x04);
        PutU32(&u[ext + 4], 0);
        PutU32(&u[ext + 4], 0u - testing::WordSum(u, ext, ext + 32) + (tableSumOk ? 0 : 1));
        // The words of the whole update sum to 0; the fix goes into a data word.
        PutU32(&u[100], 0);
        PutU32(&u[100], 0u - testing::WordSum(u, 0, u.size()));
        return u;
    };
    std::vector<Bytes> got;
    std::string reason;
    EXPECT_TRUE(ReadUpdateFile(ByteView(make(true)), got, reason)) << reason;
    EXPECT_FALSE(ReadUpdateFile(ByteView(make(false)), got, reason));
    EXPECT_NE(reason.find("extended signature table does not hold"), std::string::npos) << reason;
}

TEST(MicrocodeFileTest, DatesNamesAndSelectors) {
    EXPECT_EQ(UpdateDate(0x09211999), "1999-09-21");
    EXPECT_EQ(UpdateDate(0x13011999), "");  // month 13
    EXPECT_EQ(UpdateDate(0x0A011999), "");  // no decimal digit
    EXPECT_EQ(UpdateDate(0), "");
    UpdateHeader h;
    ASSERT_TRUE(ReadUpdateHeader(ByteView(Real(k681)), 0, h));
    EXPECT_EQ(UpdateFileName(h), k681);
    EXPECT_EQ(PlatformIds(0x12), (std::vector<int>{1, 4}));

    const struct Case {
        const char* text;
        bool ok;
        std::uint32_t signature;
        std::optional<std::uint32_t> platforms;
    } cases[] = {
        {"686", true, 0x686, std::nullopt},
        {"0x00000686/0x10", true, 0x686, 0x10},
        {"906EA/2", true, 0x906EA, 0x02},
        {"686/", false, 0, std::nullopt},
        {"0x", false, 0, std::nullopt},
        {"68g", false, 0, std::nullopt},
        {"123456789", false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t signature = 0;
        std::optional<std::uint32_t> platforms;
        ASSERT_EQ(ParseUpdateSelector(c.text, signature, platforms), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(signature, c.signature);
        EXPECT_EQ(platforms, c.platforms);
    }
}

// The records of real CPU code components: only one of them is laid out as
// an update and fails its sum (a copy whose last byte differs from the
// published update); padding, an index and a record with loader revision 0
// are no such failure.
TEST(MicrocodeFileTest, RealComponentsHoldOneBrokenRecord) {
    const struct Case {
        const char* vector;
        std::vector<std::uint64_t> broken;
    } cases[] = {
        {"v01_4001_cpucode_4k", {}},
        {"v02_4001_cpucode_52k", {0x6000}},
        {"v03_4001_cpucode_odd", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        const Bytes data = Data(std::string("lh5/") + c.vector + ".bin");
        std::vector<std::uint64_t> broken;
        for (std::uint64_t at = 0; at + 2048 <= data.size(); at += 2048)
            if (LaidOutAsUpdate(ByteView(data), at, 2048) && UpdateWordSum(ByteView(data), at, 2048) != 0) broken.push_back(at);
        EXPECT_EQ(broken, c.broken);
    }
}

// ---- edits of the CPU micro code component ----

TEST(MicrocodeEditTest, AddsReplacesKeepsAndRefuses) {
    const Bytes old651 = Real(k651Old), new651 = Real(k651New), r681 = Real(k681), r683 = Real(k683),
                p10 = Real(k686p10), p01 = Real(k686p01);
    const Bytes base = Join({old651, r681, p10});
    const Bytes newer = Join({new651, r681});
    const struct Case {
        const char* what;
        Bytes records;
        std::vector<MicrocodeOperation> ops;
        bool force;
        bool ok;
        Bytes expected;  // the component's data afterwards
        const char* says;
    } cases[] = {
        {"a new signature goes beside", base, {Add(k683)}, false, true, Join({old651, r681, p10, r683}),
         "added    signature 00000683h, platforms 10h, revision 00000010h, 2000-01-10 from " },
        {"the text form", base, {Add(k683Text)}, false, true, Join({old651, r681, p10, r683}), "added    signature 00000683h"},
        {"a newer revision replaces the older in its place", base, {Add(k651New)}, false, true, Join({new651, r681, p10}),
         "replaced signature 00000651h, platforms 01h, revision 00000029h, 1998-01-23 in the CPU micro code component with "
         "revision 00000040h"},
        {"the same revision is kept", base, {Add(k681)}, false, true, base, "already there"},
        {"another platform of a signature goes beside", base, {Add(k686p01)}, false, true, Join({old651, r681, p10, p01}),
         "added    signature 00000686h, platforms 01h"},
        {"an older revision is refused", newer, {Add(k651Old)}, false, false, newer,
         "holds the newer revision 00000040h (--force"},
        {"an older revision with --force", newer, {Add(k651Old)}, true, true, Join({old651, r681}), "replaced"},
        {"an erased record takes the new one", Join({r681, Bytes(2048, 0xFF)}), {Add(k683)}, false, true, Join({r681, r683}),
         "added"},
        {"adds and removes in order", base, {Add(k683), Remove("681")}, false, true, Join({old651, p10, r683}),
         "removed  signature 00000681h"},
        {"a mask picks the records removed", Join({p10, p01}), {Remove("0x00000686/0x01")}, false, true, Join({p10}),
         "removed  signature 00000686h, platforms 01h"},
        {"a remove that matches nothing fails", base, {Remove("999")}, false, false, base,
         "no record of signature 00000999h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = Image({Component(c.records)}).bytes();
        const Edited e = Edit(image, c.ops, c.force);
        EXPECT_EQ(e.ok, c.ok) << e.text;
        EXPECT_EQ(e.state.AnyFailure(), !c.ok);
        EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
        if (c.expected == c.records) {
            EXPECT_EQ(e.image.Data, image) << "an edit that changes no record leaves every byte";
        } else {
            std::optional<Bytes> data = ComponentData(e.image.Data);
            ASSERT_TRUE(data);
            EXPECT_TRUE(*data == c.expected);
        }
    }
}

// A bad file stops every edit of the run, the good ones with it.
TEST(MicrocodeEditTest, ABadUpdateChangesNothing) {
    const Bytes image = Image({Component(Join({Real(k681)}))}).bytes();
    const Edited e = Edit(image, {Add(k683), Add(kBadSum)});
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.image.Data, image);
    EXPECT_NE(e.text.find(std::string("refused  ") + kBadSum + ": update 1 (signature 00000670h, revision 00000006h): its "
                                                               "32-bit word sum is B7000000h"),
              std::string::npos)
        << e.text;
    EXPECT_EQ(e.text.find("added    "), std::string::npos) << e.text;
}

TEST(MicrocodeEditTest, ComponentMadeTakenOutOrLeftAlone) {
    // An image without the component gets one.
    const Edited made = Edit(Image({StoredMember("oem.bin", 0x4012, testing::Pattern(0x400))}).bytes(), {Add(k681)});
    EXPECT_TRUE(made.ok) << made.text;
    std::optional<Bytes> data = ComponentData(made.image.Data);
    ASSERT_TRUE(data);
    EXPECT_TRUE(*data == Real(k681));
    BiosImage image = testing::MakeImage(made.image.Data);
    const ImageSummary s = SummarizeImage(image);
    ASSERT_EQ(s.Members.size(), 2u);
    EXPECT_EQ(s.Members[1].Header.MemberName, "CPUCODE.BIN");

    // Removing its last record takes the component out.
    const Edited gone = Edit(Image({Component(Real(k681))}).bytes(), {Remove("681")});
    EXPECT_TRUE(gone.ok) << gone.text;
    EXPECT_FALSE(ComponentData(gone.image.Data));
    EXPECT_NE(gone.text.find("holds no record any more and was taken out"), std::string::npos) << gone.text;

    // A component with an index in front is not a list of records to edit.
    const Bytes odd = Image({Component(Data("lh5/v03_4001_cpucode_odd.bin"))}).bytes();
    const Edited left = Edit(odd, {Add(k681)});
    EXPECT_FALSE(left.ok);
    EXPECT_EQ(left.image.Data, odd);
    EXPECT_NE(left.text.find("no whole number of 2048-byte records"), std::string::npos) << left.text;
}

// The component packed again must fit where the chain may grow; when it does
// not, the add is refused as any add is, and the image stays as it was.
TEST(MicrocodeEditTest, NoRoomLeavesTheImage) {
    const Bytes packed = testing::Packed(Join({Real(k651Old), Real(k681)}), "CPUCODE.BIN", "4001:0");
    // A stored filler that leaves 64 bytes of space after the component.
    const std::uint32_t fillerData = kAreaEnd - 0x10000 - static_cast<std::uint32_t>(packed.size()) - 64 - 33;
    const Bytes filler = StoredMember("fill.bin", 0x4012, testing::Pattern(fillerData, 3));
    const Bytes image = Image({packed, filler}).bytes();
    const Edited e = Edit(image, {Add(k683)});
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.image.Data, image);
    EXPECT_NE(e.text.find("have not enough space"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("--squeeze"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("do not fit into test.bin; it was left as it was"), std::string::npos) << e.text;
    EXPECT_TRUE(e.state.ErrorBits.test(7));  // the failure of /cpucode, as any add of it
}

// ---- the non-compressed CPU code block ----

TEST(MicrocodeEditTest, LargeUpdatesGoIntoTheNonCompressedBlock) {
    const Bytes r681 = Real(k681);
    const Bytes withBlock = Image({Component(Real(k683))}, Join({r681, Big(0x2C)})).bytes();
    const struct Case {
        const char* what;
        Bytes image;
        Bytes file;
        bool ok;
        std::optional<Bytes> block;  // afterwards
        const char* says;
    } cases[] = {
        {"beside the block's records", Image({Component(Real(k683))}, Join({r681})).bytes(), Big(0x2C), true,
         Join({r681, Big(0x2C)}), "added    signature 00000F29h, platforms 02h, revision 0000002Ch"},
        {"a newer one in place of the old", withBlock, Big(0x2D), true, Join({r681, Big(0x2D)}), "replaced"},
        {"an image without the block", Image({Component(Real(k683))}).bytes(), Big(0x2C), false, std::nullopt,
         "the update is 4096 bytes long; this image reads updates longer than 2048 bytes only from its non-compressed "
         "CPU code block, and it has no non-compressed CPU code block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Edited e = Edit(c.image, {AddBytes("big.bin", c.file)});
        EXPECT_EQ(e.ok, c.ok) << e.text;
        EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
        if (!c.block) {
            EXPECT_EQ(e.image.Data, c.image);
            continue;
        }
        EXPECT_TRUE(NcpuBlock(e.image.Data) == *c.block);
        const std::uint32_t start = kAreaEnd - 32 - static_cast<std::uint32_t>(c.block->size());
        EXPECT_EQ(e.state.PendingFreeAddress, std::optional<std::uint32_t>(start));
        // The component is not touched by an update for the block.
        EXPECT_TRUE(*ComponentData(e.image.Data) == Real(k683));
    }
}

}  // namespace
}  // namespace modfuse
