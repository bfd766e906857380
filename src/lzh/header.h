// The member header in front of every component: an LZH level-1 header whose
// time-stamp field carries the component's type words, plus Crc16 (CRC-16/ARC).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace modfuse {

constexpr std::size_t kMaxMemberName = 230;  // 230 + 25 still fits the HeaderSize byte

struct MemberHeader {
    std::uint8_t HeaderSize = 0;  // header bytes after offset 1: NameLength + 25
    std::uint8_t HeaderSum = 0;
    char MethodId[5] = {'-', 'l', 'h', '5', '-'};
    std::uint32_t PackedSize = 0;
    std::uint32_t OriginalSize = 0;
    std::uint16_t TypeSuffix = 0;
    std::uint16_t TypeWord = 0;
    std::uint8_t FileAttribute = 0x20;
    std::uint8_t HeaderLevel = 1;
    std::string MemberName;  // raw bytes from the header, no terminator
    std::uint16_t DataCrc = 0;
    std::uint8_t OsId = 0x20;
    std::uint16_t ExtHeaderSize = 0;

    std::size_t TotalSize() const { return static_cast<std::size_t>(HeaderSize) + 2; }
    bool IsStored() const { return std::string_view(MethodId, 5) == "-lh0-"; }
    bool IsMethod(const char* m) const { return std::string_view(MethodId, 5) == m; }
};

// Sum modulo 256 of `count` bytes starting at `bytes`.
std::uint8_t HeaderSum(const std::uint8_t* bytes, std::size_t count);

// Encodes the header: NameLength, HeaderSize and HeaderSum are derived from the
// other fields. A MemberName over 230 bytes is a fatal codec error.
Bytes EncodeMemberHeader(const MemberHeader& header);

// Writes the encoded header at the stream's position; a short write is fatal
// ("Unable to write").
void WriteMemberHeader(std::FILE* stream, const MemberHeader& header);

// Reads the fields of a header at `view` offset 0 without checking HeaderSum.
// False when the bytes do not hold a whole header (HeaderSize + 2 bytes) or
// when HeaderSize is 0. DataCrc is taken from offset HeaderSize - 3.
bool ParseMemberHeader(ByteView view, MemberHeader& out);

// Reads a header at `pos` with its sum check. Returns false when no member
// follows (a HeaderSize byte of 0). A sum mismatch, or bytes that end before or
// inside the header, is the fatal "Header sum error". On success `pos` moves to
// the first byte of member data.
bool ReadMemberHeader(ByteView archive, std::size_t& pos, MemberHeader& out);

// Reads a header from a stream (same rules as above); the stream is left at
// the first byte of member data.
bool ReadMemberHeader(std::FILE* stream, MemberHeader& out);

// "4027:0" -> TypeWord 0x4027, TypeSuffix 0; the last colon counts, and
// characters that are not hexadecimal digits count as digit 0.
struct TypeWords {
    std::uint16_t TypeWord;
    std::uint16_t TypeSuffix;
};
TypeWords ParseTypeText(std::string_view text);

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
const std::uint16_t* Crc16Table();
std::uint16_t Crc16Update(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);
inline std::uint16_t Crc16(ByteView bytes) { return Crc16Update(0, bytes.data(), bytes.size()); }

}  // namespace modfuse
