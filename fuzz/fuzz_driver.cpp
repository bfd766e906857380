// The whole driver on arbitrary argument vectors against a sample image, in
// the private scratch folder that Setup makes once per process, with
// standard input at its end.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "support/image_builder.h"

namespace {

// The sample image as "fuzz.bin". It is written again only when a run may
// have changed it. Each write dates the file back to 2000-01-01, so any later
// write leaves another modification time (the clock of file times is coarse:
// a write in the same tick as ours would not), and a write through a
// temporary file leaves another inode.
void PutSample() {
    using namespace modfuse;
    static const Bytes sample = testing::SampleImage();
    static struct stat written {};
    static bool valid = false;
    struct stat now {};
    if (valid && ::stat("fuzz.bin", &now) == 0 && now.st_ino == written.st_ino && now.st_size == written.st_size &&
        now.st_mtim.tv_sec == written.st_mtim.tv_sec && now.st_mtim.tv_nsec == written.st_mtim.tv_nsec)
        return;
    WriteWholeFile("fuzz.bin", ByteView(sample));
    const struct timeval past[2] = {{946684800, 0}, {946684800, 0}};
    valid = ::utimes("fuzz.bin", past) == 0 && ::stat("fuzz.bin", &written) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    PutSample();
    ::unsetenv("_last");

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
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunProgram(static_cast<int>(args.size()), argv.data());
    fuzz::DrainOutput();
    return 0;
}
