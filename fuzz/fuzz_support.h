// Shared set-up of the fuzz targets: a private scratch folder as the current
// directory (made once per process), standard input at its end, the output
// channels captured in memory, and the images that inputs are made into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/layout.h"
#include "platform/bytes.h"

namespace modfuse::fuzz {

// Once per process: enter a fresh temporary folder, point standard input at
// /dev/null and capture the output channels.
void Setup();
// Drops what the channels collected so far (keeps memory flat).
void DrainOutput();

// The bytes of an image from fuzz bytes, into `out` (whose buffer is kept
// from input to input): at least 128 KB, the bytes at its start (odd first
// byte) or at its end (even first byte), the rest erased.
void ImageBytes(const std::uint8_t* data, std::size_t size, Bytes& out);
// ImageBytes into `image` (its buffer kept), named "fuzz.bin", with its
// regions located.
void ImageFrom(const std::uint8_t* data, std::size_t size, BiosImage& image);

// Opens the image whose bytes `image.Data` holds as the session does (its
// other fields reset, the buffer kept): false when the program refuses it.
bool OpenInPlace(BiosImage& image);

// A fixed image of the shape of real ones that edits are applied to, with
// the offsets where its structures begin (members, records, regions).
struct BaseImage {
    Bytes Data;
    std::vector<std::uint32_t> Anchors;
};
// 0: the sample writer's 256 KB image (compressed members, CPU microcode
// updates, a non-compressed CPU code block, a boot block record); 1: a 512 KB
// image of the large layout, whose boot block takes a VGA ROM.
constexpr int kBaseImages = 2;
const BaseImage& Base(int which);

// Copies the base image into `image` (its buffer kept from input to input)
// and applies the edits that `data` holds, one after another. An edit is:
//   - where: a byte with bit 7 set names an anchor (low bits, modulo their
//     number) and two more bytes a signed distance from it (big-endian);
//     with bit 7 clear, its low bits and two more bytes are the offset.
//     Offsets are taken modulo the image's length.
//   - what: a count byte. Below 80h: that many bytes follow, to be copied
//     (fewer if the input ends). From 80h: one byte follows, written
//     ((count & 7Fh) + 1) * 16 times.
// Bytes that would fall past the image's end are dropped.
void ApplyEdits(const std::uint8_t* data, std::size_t size, const BaseImage& base, Bytes& image);

// One view of an opened image, as the engine's session gives it, by `view`
// (0 to 3): the /D listing with its microcode table, the JSON summary, the
// map or the check before flashing.
void RunView(const BiosImage& image, int view);

// Ends the run as a finding when a property of a result does not hold.
void Check(bool holds);

}  // namespace modfuse::fuzz
