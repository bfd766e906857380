// The whole driver in the private scratch folder that Setup makes once per
// process, with standard input at its end. Two kinds of input, by the first
// byte:
//   - 00h: an image. The second byte picks one of a fixed set of argument
//     lines; the rest is the image (fuzz_support.h ImageBytes).
//   - anything else: argument lines (the lines of the input) against the
//     sample image.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "support/image_builder.h"

namespace {

using namespace modfuse;

// A file of the scratch folder that a run may change or remove. It is
// written again only when a run may have changed it. Each write dates the
// file back to 2000-01-01, so any later write leaves another modification
// time (the clock of file times is coarse: a write in the same tick as ours
// would not), and a write through a temporary file leaves another inode.
class KeptFile {
public:
    KeptFile(const char* name, Bytes bytes) : name_(name), bytes_(std::move(bytes)) {}
    void Put() {
        struct stat now {};
        if (valid_ && ::stat(name_, &now) == 0 && now.st_ino == written_.st_ino && now.st_size == written_.st_size &&
            now.st_mtim.tv_sec == written_.st_mtim.tv_sec && now.st_mtim.tv_nsec == written_.st_mtim.tv_nsec)
            return;
        WriteWholeFile(name_, ByteView(bytes_));
        const struct timeval past[2] = {{946684800, 0}, {946684800, 0}};
        valid_ = ::utimes(name_, past) == 0 && ::stat(name_, &written_) == 0;
    }
    // Another writer of the file: the next Put writes it again.
    void Forget() { valid_ = false; }

private:
    const char* name_;
    Bytes bytes_;
    struct stat written_ {};
    bool valid_ = false;
};

// An option ROM of the PCI kind, for the adds of the image inputs.
Bytes PayloadRom() {
    Bytes rom(2048, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 4;
    rom[0x18] = 0x40;
    std::memcpy(rom.data() + 0x40, "PCIR", 4);
    std::uint8_t sum = 0;
    for (std::uint8_t b : rom) sum = static_cast<std::uint8_t>(sum + b);
    rom[100] = static_cast<std::uint8_t>(-sum);
    return rom;
}

// The argument lines that an image input runs with: the views, and edits of
// each kind of pass.
const std::vector<std::vector<std::string>> kImageRuns = {
    {"/D"},
    {"--json"},
    {"--verify"},
    {"--map"},
    {"--verify", "--json"},
    {"/pci", "payload.rom"},
    {"--dry-run", "/isa", "payload.rom", "C800:0"},
    {"/vga", "release"},
    {"/logo", "extract"},
    {"/cpucode", "extract"},
    {"--force", "/pci", "payload.rom", "/err"},
};

int Run(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunProgram(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Setup();
    static KeptFile sample("fuzz.bin", testing::SampleImage());
    static KeptFile payload("payload.rom", PayloadRom());
    ::unsetenv("_last");
    payload.Put();

    if (size >= 2 && data[0] == 0) {
        static Bytes image;
        fuzz::ImageBytes(data + 2, size - 2, image);
        WriteWholeFile("fuzz.bin", ByteView(image));
        sample.Forget();
        std::vector<std::string> args = {"modfuse", "fuzz.bin"};
        const std::vector<std::string>& more = kImageRuns[data[1] % kImageRuns.size()];
        args.insert(args.end(), more.begin(), more.end());
        Run(args);
        fuzz::DrainOutput();
        return 0;
    }

    sample.Put();
    // Arguments are the lines of the input. Names stay inside the scratch
    // folder: a "/" is kept only as the first character of an argument.
    std::vector<std::string> args = {"modfuse", "fuzz.bin"};
    std::string current;
    for (std::size_t i = 0; i <= size && args.size() < 12; ++i) {
        char c = i < size ? static_cast<char>(data[i]) : '\n';
        if (c == '\n') {
            args.push_back(current);
            current.clear();
        } else if (c != '\0' && (c != '/' || current.empty()) && !(c == '.' && !current.empty() && current.back() == '.')) {
            current.push_back(c);
        }
    }
    Run(args);
    fuzz::DrainOutput();
    return 0;
}
