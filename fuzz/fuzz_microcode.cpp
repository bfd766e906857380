// The reader of microcode update files on arbitrary bytes, in memory: the
// binary and the text form, the checks of every update, and the readings of
// a record's header that the table and the file names take.
#include "fuzz_support.h"
#include "payload/microcode_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace modfuse;
    using fuzz::Check;
    fuzz::Setup();
    const ByteView file(data, size);
    std::vector<Bytes> updates;
    std::string reason;
    const bool read = ReadUpdateFile(file, updates, reason);
    Check(read ? reason.empty() : !reason.empty());
    for (const Bytes& update : updates) {
        // When the file is taken, every update in it passed its checks.
        if (!read) break;
        Check(UpdateFault(ByteView(update)).empty());
        UpdateHeader header;
        Check(ReadUpdateHeader(ByteView(update), 0, header));
        Check(header.Total() == update.size());
        Check(UpdateWordSum(ByteView(update), 0, update.size()) == 0);
        (void)UpdateFileName(header);
        (void)PlatformIds(header.Platforms);
    }
    // The same bytes read as records in place, as the listing reads them.
    for (std::uint64_t at = 0; at + 48 <= size; at += 2048) {
        const std::uint64_t length = std::min<std::uint64_t>(2048, size - at);
        (void)LaidOutAsUpdate(file, at, length);
        (void)LayoutFault(file, at, length);
        UpdateHeader header;
        if (ReadUpdateHeader(file, at, header)) (void)UpdateDate(header.Date);
    }
    std::uint32_t signature = 0;
    std::optional<std::uint32_t> platforms;
    (void)ParseUpdateSelector(std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 32)),
                              signature, platforms);
    return 0;
}
