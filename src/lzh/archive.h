// One-member archive files: the codec's face to the rest of the program.
// A component travels between a payload file and the image as an archive file
// holding one member header, the member data and one 0x00 byte.
#pragma once

#include <string>

namespace modfuse {

// Compresses (or stores) the file `source` into a new one-member archive that
// replaces the file `archiveName`, through "tempbios.rom". `packMode`: bit
// 0x02 asks for storing ("-lh0-"); any other bit of the low 8 turns progress
// output on. `memberName` empty: the member is recorded under `source`.
// `typeText` such as "4027:0" gives the type words. When the source cannot be
// opened, "Can't open %s\n" goes to standard error, the archive is left as it
// was and `source` is made empty. Fatal errors throw CodecError.
int AddToArchive(std::string& source, int packMode, const std::string& memberName, const std::string& archiveName,
                 const std::string& typeText);

// Expands the first member of the archive file `archiveName` into
// "original.tmp". Fatal errors throw CodecError.
void ExtractFromArchive(const std::string& archiveName);

}  // namespace modfuse
