#include "payload/rom_checks.h"

#include <algorithm>

#include "core/catalogue.h"
#include "core/option_rom.h"
#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "platform/messages.h"

namespace modfuse {
namespace {

constexpr int kOptionOther = 4;
constexpr int kOptionBootVga = 37;
constexpr std::size_t kMaxRomImage = 0x20000;  // the most of a ROM file that the add reads

void RefuseNotBiosRom(RunState& state, const std::string& name) {
    Warn("CAUTION: %s file is not BIOS ROM", name.c_str());
    Say(Channel::kConsole, "\n");
    state.RecordFailure(state.OptionIndex);
}

void Refuse(RunState& state) { state.RecordFailure(state.OptionIndex); }

class QuietSink : public MessageSink {
public:
    void Text(Channel, std::string_view) override {}
};

// The ROM inside a ready archive, expanded without a word; false when it does
// not expand (the add itself then refuses it, with the codec's message).
bool ExpandQuietly(ByteView archive, Bytes& rom) {
    QuietSink quiet;
    ScopedMessageSink keep(&quiet);
    try {
        return ExpandArchive(archive, rom);
    } catch (const CodecError&) {
        return false;
    }
}

}  // namespace

bool IsOptionRomPass(const RunState& state) {
    if (FamilyOfKind(state.OptionIndex) || state.OptionIndex == kOptionBootVga) return true;
    return state.OptionIndex == kOptionOther && state.TypeWord >= kFamiliesFirstType &&
           state.TypeWord <= kFamiliesLastType;
}

bool CheckOptionRomFile(PassInput& in) {
    RunState& st = in.State;
    const std::string& name = st.RomFileName;
    const bool readyArchive = in.File.size() >= 5 && ByteView(in.File).matches(2, "-lh", 3);
    Bytes rom;
    if (readyArchive) {
        // The ROM inside the user's archive; one that does not expand is the add's to refuse.
        if (!ExpandQuietly(ByteView(in.File), rom)) return true;
    } else {
        rom = in.File;
    }
    if (rom.size() > kMaxRomImage) rom.resize(kMaxRomImage);

    const SlotFamily* family = FamilyOfKind(st.OptionIndex);
    OptionRomInfo info = ExamineOptionRom(ByteView(rom));
    if (!info.Signature) {
        // The families take nothing else; the boot block's own check and
        // /other take their files as they are.
        if (family) {
            RefuseNotBiosRom(st, name);
            return false;
        }
        return true;
    }
    if (info.DeclaredLength == 0) return true;

    const bool isa = family && family->Isa;
    if (!info.Complete) {
        // The ISA family never takes a ROM cut short: its own check needs every declared byte.
        if (!st.Force || isa) {
            Warn("%s holds %llu bytes, but its header declares %u; nothing added%s\n", name.c_str(),
                 static_cast<unsigned long long>(info.Held), info.DeclaredLength,
                 isa ? "" : " (--force adds it as it is)");
            Refuse(st);
            return false;
        }
        Note("Note: %s holds %llu bytes, but its header declares %u; added as it is (--force)\n", name.c_str(),
             static_cast<unsigned long long>(info.Held), info.DeclaredLength);
    }

    if (info.Complete && !info.ChecksumOk && st.FixRomChecksum) {
        std::uint32_t at = 0;
        const std::uint8_t before = rom[info.DeclaredLength - 1];
        FixOptionRomChecksum(rom, at);
        Note("Note: %s: byte %Xh changed from %02Xh to %02Xh so that the ROM's bytes add up to 00h (in the copy "
             "that is added; the file itself is unchanged)\n",
             name.c_str(), at, before, rom[at]);
        info = ExamineOptionRom(ByteView(rom));
        in.File = rom;
        in.Head = ByteView(in.File).copy(0, std::min<std::size_t>(in.File.size(), kRomFileHeadSize));
    }

    if (isa) {
        // The ISA family's own check, with its own message.
        if (!info.ChecksumOk) {
            RefuseNotBiosRom(st, name);
            if (info.Complete)
                Warn("(its bytes add up to %02Xh, not 00h; --fix-rom-checksum corrects it)\n", info.Sum);
            return false;
        }
    } else if (info.Complete && !info.ChecksumOk) {
        if (!st.Force) {
            Warn("%s fails its own checksum (its bytes add up to %02Xh, not 00h): boards skip or hang on such a ROM; "
                 "nothing added. --fix-rom-checksum corrects it, --force adds it as it is\n",
                 name.c_str(), info.Sum);
            Refuse(st);
            return false;
        }
        Note("Note: %s fails its own checksum (its bytes add up to %02Xh, not 00h); added as it is (--force)\n",
             name.c_str(), info.Sum);
    }

    if (info.Pci) {
        const PciDataStructure& p = *info.Pci;
        if (p.CodeType != 0) {
            if (!st.Force) {
                Warn("%s holds a PCI image of code type %u, not 0 (x86): it is for another firmware; nothing added "
                     "(--force adds it as it is)\n",
                     name.c_str(), p.CodeType);
                Refuse(st);
                return false;
            }
            Note("Note: %s holds a PCI image of code type %u, not 0 (x86); added as it is (--force)\n", name.c_str(),
                 p.CodeType);
        }
        if (std::uint32_t{p.ImageLength} * 512u != info.DeclaredLength) {
            Note("Note: the PCI data structure of %s gives an image length of %u bytes, its header %u bytes\n",
                 name.c_str(), std::uint32_t{p.ImageLength} * 512u, info.DeclaredLength);
        }
    }
    return true;
}

}  // namespace modfuse
