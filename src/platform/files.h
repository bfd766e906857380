// File helpers: whole-file reads and writes, rename and delete, and the
// crash-safe replacement of a file through a temporary file in its folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace modfuse {

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, Bytes& out);
// Reads at most `limit` bytes from the start of a file.
bool ReadFilePrefix(const std::string& path, std::size_t limit, Bytes& out);
// Creates or empties the file and writes the bytes; false on any failure.
bool WriteWholeFile(const std::string& path, ByteView bytes);
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Length of a file in bytes, 0 when it cannot be opened.
std::uint64_t FileLengthOf(const std::string& path);

// Replaces `path` with `bytes` so that a crash or kill at any moment leaves
// either the old or the new content: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the
// original, which keeps its mode. False (with `error` set) when that fails; the
// original is then unchanged.
bool ReplaceFileAtomically(const std::string& path, ByteView bytes, std::string& error);

}  // namespace modfuse
