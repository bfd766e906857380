#include "payload/mib.h"

#include <cstring>
#include <vector>

#include "platform/files.h"

namespace modfuse {
namespace {

constexpr std::uint32_t kHeaderBytes = 22;
constexpr std::uint32_t kLineWidth = 78;
constexpr std::uint32_t kDocumentLimit = 0x20000;
constexpr std::size_t kMaxTableEntries = 16384;
constexpr std::uint32_t kHighHalf = 0x10000;

const std::uint8_t kHeader[kHeaderBytes] = {'-', 'M', 'I', 'B', '-', 0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01,
                                            0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00, 0, 0, 0, 0};

// A 16-bit offset field: the low 16 bits, with bit 0 flagging the high half.
std::uint16_t OffsetField(std::uint32_t offset, bool highHalf) {
    return static_cast<std::uint16_t>((offset & 0xFFFF) | (highHalf ? 1 : 0));
}

class Packer {
public:
    Packer() : out_(kHeader, kHeader + kHeaderBytes), starts_{kHeaderBytes} {}

    std::uint32_t Offset() const { return static_cast<std::uint32_t>(out_.size()); }

    // Ends the line at a line feed; the next line starts at an even offset.
    void LineFeed() {
        if (Offset() % 2 == 0) {
            out_.push_back(0);
            out_.push_back(0);
        } else {
            Terminate();
            if (Offset() % 2 == 1) out_.push_back(0);
        }
        starts_.push_back(Offset());
        column_ = 0;
    }

    void Character(std::uint8_t b) {
        if (column_ == kLineWidth) {  // wrap
            Terminate();
            if (Offset() % 2 == 1) out_.push_back(0);
            starts_.push_back(Offset());
            column_ = 0;
        }
        // The byte at 0xFFFF never holds a character.
        if (Offset() == 0xFFFF) out_.push_back(0);
        out_.push_back(b);
        ++column_;
    }

    // The zero byte that ends a line. A zero at 0xFFFF inside a line only
    // stands in for the character that moved to 0x10000, so a line that would
    // end there ends at 0x10000 instead: a reader that steps over 0xFFFF and
    // one that stops there both see the same line.
    void Terminate() {
        if (Offset() == 0xFFFF) out_.push_back(0);
        out_.push_back(0);
    }

    void Tab() {
        std::uint32_t spaces = 8 - column_ % 8;
        for (std::uint32_t i = 0; i < spaces; ++i) Character(' ');
    }

    // The document is full when its bytes and a table entry for every line
    // start recorded so far reach 128 KB, or when the table would need more
    // entries than it can hold.
    bool Full() const {
        return Offset() + 2 * starts_.size() >= kDocumentLimit || starts_.size() > kMaxTableEntries;
    }

    // Writes the LineTable (every recorded start but the last) and the two
    // header fields.
    Bytes Finish() {
        std::size_t entries = starts_.size() - 1;
        std::uint32_t table = Offset();
        // The table's offset field can only name an even offset in the high
        // half, and the end field shares the table's flag: so the table is
        // kept wholly in one half, at an even offset in the high half.
        if (table < kHighHalf && table + 2 * entries >= kHighHalf) out_.resize(kHighHalf, 0);
        if (Offset() >= kHighHalf && Offset() % 2 == 1) out_.push_back(0);
        table = Offset();
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint16_t field = OffsetField(starts_[i], starts_[i] >= kHighHalf);
            out_.push_back(static_cast<std::uint8_t>(field));
            out_.push_back(static_cast<std::uint8_t>(field >> 8));
        }
        bool high = table >= kHighHalf;
        PutU16(out_.data() + 18, OffsetField(table, high));
        PutU16(out_.data() + 20, OffsetField(Offset(), high));
        return std::move(out_);
    }

private:
    Bytes out_;
    std::vector<std::uint32_t> starts_;
    std::uint32_t column_ = 0;
};

}  // namespace

Bytes PackMibBytes(ByteView text) {
    Packer packer;
    std::uint8_t previous = 0;
    bool cut = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t b = text.data()[i];
        if (b == 0xFF) break;
        if (b == 0x0A) {
            packer.LineFeed();
            previous = 0;
        } else if (b == 0x09) {
            packer.Tab();
            previous = ' ';
        } else {
            packer.Character(b);
            previous = b;
        }
        if (packer.Full()) {
            cut = true;  // the cut line stays unterminated and unlisted
            break;
        }
    }
    if (!cut && previous != 0) packer.Terminate();
    return packer.Finish();
}

void PackMibDocument(const std::string& source, const std::string& destination) {
    Bytes text;
    ReadWholeFile(source, text);
    Bytes document = PackMibBytes(ByteView(text));
    WriteWholeFile(destination, ByteView(document));
}

}  // namespace modfuse
