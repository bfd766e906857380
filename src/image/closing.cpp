#include "image/closing.h"

#include <cstring>

#include "platform/messages.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kImdAreaSize = 0x400;
constexpr std::uint32_t kFreeRecordSearchBack = 0x1FFFF;
constexpr std::uint32_t kFreeValueOffset = 11;

std::uint8_t ByteSum(const Bytes& data, std::uint64_t from, std::uint64_t to) {
    std::uint8_t sum = 0;
    for (std::uint64_t i = from; i < to && i < data.size(); ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    return sum;
}

std::uint16_t WordSum(const Bytes& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        sum += static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8));
    }
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t WordAt(const Bytes& data, std::uint64_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

void AddToByte(Bytes& data, std::uint64_t offset, unsigned delta) {
    data[offset] = static_cast<std::uint8_t>(data[offset] + delta);
}

// Offset of the first "*BS1" record whose value field lies inside the image.
bool FindFreeRecord(const BiosImage& image, std::uint64_t& value) {
    ByteView view(image.Data);
    std::uint64_t start = image.Data.size() > kFreeRecordSearchBack ? image.Data.size() - kFreeRecordSearchBack : 0;
    for (std::uint64_t p = start; view.has(p, 4); ++p) {
        if (view.matches(p, "*BS1", 4)) {
            if (!view.has(p + kFreeValueOffset, 4)) return false;
            value = p + kFreeValueOffset;
            return true;
        }
    }
    return false;
}

// The IMD area may be rewritten only when it already has the form this pass
// gives it: a checksum word, then only the words 0xFFFF, 0x0000 and 0xFFFE.
// Anything else (boot-block code and text in older layouts) is kept.
bool ImdAreaIsOurs(const Bytes& data, std::uint64_t offset) {
    for (std::uint64_t i = 2; i < kImdAreaSize; i += 2) {
        std::uint16_t w = WordAt(data, offset + i);
        if (w != 0xFFFF && w != 0x0000 && w != 0xFFFE) return false;
    }
    return true;
}

}  // namespace

bool ImdAreaHoldsCode(const BiosImage& image) {
    if (!image.LayoutFound || !image.ImdFlag) return false;
    const std::uint64_t imd = image.ImdOffset;
    ByteView view(image.Data);
    return view.has(imd, kImdAreaSize) && !view.matches(imd, "IMD$", 4) && !ImdAreaIsOurs(image.Data, imd);
}

void ClosingPass(BiosImage& image, RunState& state) {
    Bytes& data = image.Data;
    const Bytes before = data;
    const std::uint64_t size = data.size();
    const std::uint64_t cb = image.ChecksumBlock;
    const bool blockInside = image.LayoutFound && cb + 0xFFF < size && image.SystemBiosStart <= cb + 0xFFE;

    // The free-address record names the non-compressed CPU code block placed in this run.
    if (state.PendingFreeAddress) {
        std::uint64_t at;
        if (FindFreeRecord(image, at)) {
            std::uint32_t value = static_cast<std::uint32_t>(*state.PendingFreeAddress - image.S);
            unsigned oldSum = 0, newSum = 0;
            for (int i = 0; i < 4; ++i) oldSum += data[at + i];
            PutU32(data.data() + at, value);
            for (int i = 0; i < 4; ++i) newSum += data[at + i];
            if (blockInside) {
                unsigned d = (newSum - oldSum) & 0xFF;
                AddToByte(data, cb + 0xFFE, d);
                AddToByte(data, cb + 0xFFF, 2 * d);
            }
        }
    }

    if (!image.LayoutFound) {
        Warn("%s has no layout record: its checksums were not updated\n", image.Name.c_str());
    } else {
        // The bank block of a large layout carries its own 8-bit sum in its last byte.
        if (image.LargeLayout) {
            std::uint64_t b = static_cast<std::uint32_t>((image.W6 & 0xFFF0u) + image.S - 0x20000u);
            ByteView view(data);
            std::uint16_t n;
            if (view.u16(b + 0x0A, n) && n >= 1 && b + n - 1 < size) data[b + n - 1] = ByteSum(data, b, b + n - 1);
        }

        if (!blockInside) {
            Warn("The checksum block of %s lies outside the image: its checksums were not updated\n",
                image.Name.c_str());
        } else {
            std::uint8_t s = ByteSum(data, image.SystemBiosStart, cb + 0xFFE);
            std::uint8_t old = data[cb + 0xFFE];
            data[cb + 0xFFE] = s;
            AddToByte(data, cb + 0xFFF, static_cast<std::uint8_t>(s - old));

            const std::uint64_t cw = image.ChecksumWordOffset;
            bool wordStep = true;
            if (image.ImdFlag) {
                const std::uint64_t imd = image.ImdOffset;
                if (!ByteView(data).has(imd, kImdAreaSize)) {
                    Warn("The IMD area at %Xh lies outside the image: the image checksum word was not updated\n",
                        static_cast<unsigned>(imd));
                    wordStep = false;
                } else if (ByteView(data).matches(imd, "IMD$", 4)) {
                    wordStep = false;  // the area holds a structure of its own
                } else if (!ImdAreaIsOurs(data, imd)) {
                    // Boot-block code and text in this layout: kept, and the
                    // boards read no image checksum word here.
                    Note("Note: the IMD area at %Xh holds boot-block code in this layout; it was kept, and the image "
                         "checksum word is not used here\n",
                         static_cast<unsigned>(imd));
                    wordStep = false;
                } else {
                    std::memset(data.data() + imd, 0xFF, kImdAreaSize);
                }
            }
            if (wordStep && cw + 1 < size) {
                std::uint16_t w = WordSum(data);
                std::uint16_t oldWord = WordAt(data, cw);
                PutU16(data.data() + cw, static_cast<std::uint16_t>(oldWord - w));
                if (image.ImdFlag) {
                    // Each pair 0xFFFF 0xFFFF -> 0x0000 0xFFFE keeps the word sum and adds 1 to the byte sum.
                    unsigned k = (256u - ByteSum(data, 0, size)) & 0xFF;
                    for (unsigned j = 0; j < k; ++j) {
                        std::uint64_t a = cw + 2 + 4 * j, c = cw + 4 + 4 * j;
                        PutU16(data.data() + a, static_cast<std::uint16_t>(WordAt(data, a) + 1));
                        PutU16(data.data() + c, static_cast<std::uint16_t>(WordAt(data, c) - 1));
                    }
                }
            }
        }
    }
    if (data != before) image.Changed = true;
}

}  // namespace modfuse
