// File helpers: whole-file reads and writes, rename and delete, the
// crash-safe replacement of a file through a temporary file in its folder,
// and the image file of a run, opened once, locked and written back once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace modfuse {

// The most that a read of a user's input file takes in. Components are under
// a few hundred KB; anything larger is no input of this program, and an
// endless source must not fill the memory.
constexpr std::uint64_t kInputFileLimit = 64u << 20;

// Reads a whole regular file of at most kInputFileLimit bytes; false when it
// cannot be opened or read, is no regular file (a FIFO, a device, a folder)
// or is larger than the limit.
bool ReadWholeFile(const std::string& path, Bytes& out);
// Reads at most `limit` bytes from the start of a regular file.
bool ReadFilePrefix(const std::string& path, std::size_t limit, Bytes& out);
// Creates or empties the file and writes the bytes; false on any failure.
// For fixtures and tools; the program's own product files go through
// ReplaceFile or CreateFile instead.
bool WriteWholeFile(const std::string& path, ByteView bytes);
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Length of a file in bytes, 0 when it cannot be opened.
std::uint64_t FileLengthOf(const std::string& path);
// The last component of a path ("/" and, as DOS names have them, "\" and a
// drive letter separate): the name under which a file is recorded.
std::string BaseName(const std::string& path);
// Where a file named by a DOS path with a drive letter ("i:\eprom\x.bmp")
// is found on this system: on Windows the path itself; elsewhere the drive
// is a folder under /mnt/ and backslashes are slashes (/mnt/i/eprom/x.bmp).
std::string HostPathOfDosPath(const std::string& dosPath);
// A regular file mapped read-only into memory: only the pages that are read
// are loaded, so a large file of which a few lines are wanted costs little.
class MappedFile {
public:
    virtual ~MappedFile() = default;
    virtual std::string_view Text() const = 0;
};
// Maps the file; nullptr when it is no regular file, is empty or larger than
// kInputFileLimit, or cannot be mapped.
std::unique_ptr<MappedFile> MapFileReadOnly(const std::string& path);

// The folder that holds the running program, nothing when it cannot be told.
std::optional<std::string> ExecutableFolder();
// Where this system keeps the pci.ids database of PCI names, in the order to
// try: on Linux the Debian package's file and the hwdata one, on Windows the
// file beside the program.
std::vector<std::string> PciIdsLocations();

// Replaces `path` with `bytes` so that a crash or kill at any moment leaves
// either the old or the new content: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the
// original, which keeps its mode. A symbolic link of that name is replaced
// itself, never followed. False (with `error` set) when that fails; the
// original is then unchanged.
bool ReplaceFileAtomically(const std::string& path, ByteView bytes, std::string& error);
// The same for a file that must not exist yet: it is created whole, or not
// at all. `exists` is set when a file (or a link) of that name is there.
bool CreateFileAtomically(const std::string& path, ByteView bytes, bool& exists, std::string& error);

// Interrupt cleanup: SIGINT, SIGTERM and SIGHUP remove the temporary files
// of write-backs that are under way, then end the process by that signal.
// Writes to a closed pipe fail with an error instead of killing the process.
// On Windows the console's control events (Ctrl+C, Ctrl+Break, closing the
// window) do the same.
void InstallInterruptCleanup();

// The image file of a run. Open() resolves a symbolic link to the file it
// names, refuses what is no regular file before reading from it, takes a lock
// (exclusive for a run that may write, shared for one that only reads) that is
// held until the object goes, and reads the content once. WriteBack() writes
// the new content through a temporary file in the folder of the file itself
// (a link stays a link) that is renamed over it, with the mode, owner and
// group of the old file, as far as the user may set them. On Windows names
// are UTF-8, opened as UTF-16; the lock is LockFileEx, the mode is the
// read-only attribute, and the other attributes of the old file stay.
class ImageFile {
public:
    enum class Status {
        kOpened,
        kNotFound,    // it cannot be opened or read
        kNotRegular,  // a FIFO, a device, a folder
        kTooLarge,    // 4 GB or more
        kReadOnly,    // a run that writes: the owner's write bit is off, or the user may not write it
        kFolderReadOnly,  // a run that writes: no temporary file can go into its folder
        kLockFailed,
    };
    ImageFile();
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    Status Open(const std::string& path, bool forWriting, Bytes& data, std::string& message);
    bool WriteBack(ByteView bytes, std::string& error);
    // Hard links of the file besides the name it was opened by.
    std::uint64_t OtherLinks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modfuse
