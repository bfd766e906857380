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
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, 0);
        if (null != 0) ::close(null);
    }
    BeginCapture();
}

void DrainOutput() {
    EndCapture();
    BeginCapture();
}

Bytes ImageBytes(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = size < 0x20000 ? 0x20000 : size;
    Bytes bytes(length, 0xFF);
    const bool atEnd = size > 0 && (data[0] & 1) == 0;
    if (size) std::memcpy(bytes.data() + (atEnd ? length - size : 0), data, size);
    return bytes;
}

BiosImage ImageFrom(const std::uint8_t* data, std::size_t size) {
    BiosImage image;
    image.Name = "fuzz.bin";
    image.Data = ImageBytes(data, size);
    image.S = static_cast<std::uint32_t>(image.Data.size());
    LocateRegions(image);
    return image;
}

}  // namespace modfuse::fuzz
