// The whole driver on arbitrary argument vectors against a sample image.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "support/image_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    fuzz::Setup();
    static const Bytes sample = testing::SampleImage();
    WriteWholeFile("fuzz.bin", ByteView(sample));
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
