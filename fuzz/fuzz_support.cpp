#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/layout.h"
#include "platform/console.h"

namespace modfuse::fuzz {

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    static char dir[] = "/tmp/modfuse-fuzz-XXXXXX";
    if (::mkdtemp(dir) && ::chdir(dir) == 0) {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
    }
    BeginCapture();
}

void DrainOutput() {
    EndCapture();
    BeginCapture();
}

BiosImage ImageFrom(const std::uint8_t* data, std::size_t size) {
    BiosImage image;
    image.Name = "fuzz.bin";
    std::size_t length = size < 0x20000 ? 0x20000 : size;
    image.Data.assign(length, 0xFF);
    bool atEnd = size > 0 && (data[0] & 1) == 0;
    if (size) std::memcpy(image.Data.data() + (atEnd ? length - size : 0), data, size);
    image.S = static_cast<std::uint32_t>(length);
    LocateRegions(image);
    return image;
}

}  // namespace modfuse::fuzz
