/*
 * Reads, maps and replaces files through POSIX calls. Reads open the path, check that it is a
 * regular file and then copy it up to a byte limit. Replacements go through WriteThroughTemp,
 * which fills a TempFile beside the target, syncs it, puts it under the final name and syncs the
 * folder. TempFile shares a fixed table of paths with the signal handler, and both sides rely on
 * InterruptsHeld keeping signals out while the table changes. ImageFile::Open must succeed before
 * WriteBack, because WriteBack takes the resolved path, mode and owner that Open recorded.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/terminal.h"

namespace modfuse {
namespace {

// Opens for reading without waiting on a FIFO that has no writer, and checks
// that a regular file is there; the descriptor then reads normally.
int OpenRegularForReading(const std::string& path, struct stat& st, bool& notRegular) {
    notRegular = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // notRegular stays false here, which is how ImageFile::Open tells a file that cannot be opened
    // from one of the wrong kind.
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        notRegular = true;
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// `expect` only sizes the first reservation; the end of the file is where read() returns 0, so a
// file that grew or shrank since fstat is still read correctly. Reaching `limit` is a success too,
// so a caller that must detect excess passes one byte more than it accepts.
bool ReadFd(int fd, std::uint64_t limit, std::size_t expect, Bytes& out) {
    out.clear();
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expect, limit)));
    char buf[65536];
    while (out.size() < limit) {
        std::uint64_t want = std::min<std::uint64_t>(limit - out.size(), sizeof buf);
        ssize_t n = ::read(fd, buf, static_cast<std::size_t>(want));
        if (n < 0) {
            // A signal that arrives before any byte was read is no error; the read is repeated.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return true;
}

bool WriteFd(int fd, const std::uint8_t* data, std::size_t size) {
    return terminal::WriteAll(fd, reinterpret_cast<const char*>(data), size);
}

// "a.bin" gives ".", "/a.bin" gives "/" and "/x/a.bin" gives "/x". The temporary file must be in
// this folder because rename and link do not work across file systems.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of write-backs under way, for the interrupt handler.
// Fixed storage: the handler may only touch what needs no allocation.
constexpr int kTempSlots = 4;
char g_tempPaths[kTempSlots][PATH_MAX + 1];
// Set only after the path is completely copied; the handler reads a path only where its flag is
// set.
volatile sig_atomic_t g_tempUsed[kTempSlots];

// Uses only calls that are allowed in a signal handler. With the default action restored, the
// raised signal ends the process, so the parent sees a death by that signal and not a normal exit.
void OnInterrupt(int sig) {
    for (int i = 0; i < kTempSlots; ++i)
        if (g_tempUsed[i]) ::unlink(g_tempPaths[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Blocks the interrupt signals while a temporary file is made or renamed and
// its slot changes, so that no moment leaves a file the handler cannot see.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    // Puts back the mask found at the start instead of unblocking, so signals that were already
    // blocked stay so. A signal that came in meanwhile is delivered now, when file and slot agree.
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// A temporary file beside `target`, removed on interrupt and on every path
// that does not rename it into place.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        std::string dir = FolderOf(target);
        std::string name = (dir == "/" ? std::string("/") : dir + "/") + "." + LastComponent(target) + ".XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in
        // a NUL. For "/x/a.bin" the template is "/x/.a.bin.XXXXXX".
        path_.assign(name.begin(), name.end());
        path_.push_back('\0');
        InterruptsHeld held;
        fd_ = ::mkstemp(path_.data());
        created_ = fd_ >= 0;
        if (fd_ < 0 || path_.size() > PATH_MAX) return;
        for (int i = 0; i < kTempSlots; ++i) {
            if (g_tempUsed[i]) continue;
            std::memcpy(g_tempPaths[i], path_.data(), path_.size());
            g_tempUsed[i] = 1;
            slot_ = i;
            break;
        }
    }
    // The file is removed before its slot is released, with signals held over both steps. created_
    // is kept apart from fd_, which Close() has already reset to -1 by the time a later step
    // fails.
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        InterruptsHeld held;
        if (!placed_ && created_) ::unlink(path_.data());
        if (slot_ >= 0) g_tempUsed[slot_] = 0;
    }
    int fd() const { return fd_; }
    const char* path() const { return path_.data(); }
    // Closes the file; false when its data may not have reached it.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // Renames (or, with `noReplace`, links) the file to `target`.
    bool PlaceAs(const std::string& target, bool noReplace) {
        InterruptsHeld held;
        // link() fails with EEXIST when the name is taken, where rename() would silently replace
        // it. The check and the placing are thus one step, and a file created by another process
        // in between is not lost.
        if (noReplace) {
            if (::link(path_.data(), target.c_str()) != 0) return false;
            ::unlink(path_.data());
        } else if (::rename(path_.data(), target.c_str()) != 0) {
            return false;
        }
        placed_ = true;
        return true;
    }

private:
    std::vector<char> path_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false;
    bool placed_ = false;
};

void SyncFolder(const std::string& path) {
    int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The umask can only be read by setting it, so it is put back at once. A umask of 022 gives 0666 &
// ~022 = 0644.
mode_t NewFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes `bytes` through a temporary file beside `target` and puts it there.
bool WriteThroughTemp(const std::string& target, ByteView bytes, mode_t mode, const struct stat* owner,
                      bool noReplace, bool& exists, std::string& error) {
    exists = false;
    TempFile temp(target);
    if (temp.fd() < 0) {
        error = std::string("cannot create a temporary file beside ") + target + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600, so the wanted mode has to be set explicitly.
    bool ok = WriteFd(temp.fd(), bytes.data(), bytes.size()) && ::fchmod(temp.fd(), mode) == 0;
    if (ok && owner) {
        // The owner and group of the old file stay, as far as this user may
        // set them: root keeps both, others at least a group they belong to.
        if (::fchown(temp.fd(), owner->st_uid, owner->st_gid) != 0) {
            if (::fchown(temp.fd(), static_cast<uid_t>(-1), owner->st_gid) != 0) { /* keep our own */ }
        }
        ok = ::fchmod(temp.fd(), mode) == 0;  // a change of owner may clear the set-id bits
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // a file with missing content.
    if (ok) ok = ::fsync(temp.fd()) == 0;
    // Closing may change errno, so the cause of an earlier failure is kept first. An error from
    // Close() counts only when nothing failed before it.
    int saved = errno;
    if (!temp.Close() && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && !temp.PlaceAs(target, noReplace)) {
        ok = false;
        saved = errno;
        exists = saved == EEXIST;
    }
    if (!ok) {
        error = exists ? target + " exists" : std::string("cannot write ") + target + ": " + std::strerror(saved);
        return false;
    }
    // Makes the new directory entry itself durable. The file is already in place, so a failure
    // here is not reported.
    SyncFolder(target);
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, Bytes& out) {
    out.clear();
    struct stat st;
    bool notRegular;
    int fd = OpenRegularForReading(path, st, notRegular);
    if (fd < 0) return false;
    // The limit is checked before and after reading, since the file may grow in between. Up to
    // 67108865 bytes are read, one more than the 67108864 allowed, so an oversized file shows by
    // its length.
    bool ok = static_cast<std::uint64_t>(st.st_size) <= kInputFileLimit &&
              ReadFd(fd, kInputFileLimit + 1, static_cast<std::size_t>(st.st_size), out) &&
              out.size() <= kInputFileLimit;
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// A file longer than `limit` is no failure here: the result is cut at `limit`, and a shorter file
// gives what it has.
bool ReadFilePrefix(const std::string& path, std::size_t limit, Bytes& out) {
    out.clear();
    struct stat st;
    bool notRegular;
    int fd = OpenRegularForReading(path, st, notRegular);
    if (fd < 0) return false;
    bool ok = ReadFd(fd, limit, static_cast<std::size_t>(st.st_size), out);
    ::close(fd);
    return ok;
}

bool WriteWholeFile(const std::string& path, ByteView bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteFd(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::uint64_t FileLengthOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Owns the mapping: the view that Text() returns is valid only while this object lives.
class PosixMapping : public MappedFile {
public:
    PosixMapping(void* data, std::size_t size) : data_(data), size_(size) {}
    ~PosixMapping() override { ::munmap(data_, size_); }
    std::string_view Text() const override { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> MapFileReadOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* data = MAP_FAILED;
    std::size_t size = 0;
    // An empty file is refused because mmap does not accept a length of 0. A refused file leaves
    // `data` at MAP_FAILED, so it ends in the same check as a failed mmap. The mapping outlives
    // the descriptor, which is closed right after.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kInputFileLimit) {
        size = static_cast<std::size_t>(st.st_size);
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (data == MAP_FAILED) return nullptr;
    return std::make_unique<PosixMapping>(data, size);
}

std::optional<std::string> ExecutableFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::nullopt;
    std::string p(path, static_cast<std::size_t>(n));
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return p.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> PciIdsLocations() { return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}; }

// The drive letter is lowered and a missing slash is added: "C:x.bmp" gives "/mnt/c/x.bmp". A path
// without a drive letter comes back unchanged, backslashes included.
std::string HostPathOfDosPath(const std::string& dosPath) {
    if (dosPath.size() < 2 || dosPath[1] != ':' || !std::isalpha(static_cast<unsigned char>(dosPath[0]))) {
        return dosPath;
    }
    std::string rest = dosPath.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
    return std::string("/mnt/") + static_cast<char>(std::tolower(static_cast<unsigned char>(dosPath[0]))) + rest;
}

bool ReplaceFileAtomically(const std::string& path, ByteView bytes, std::string& error) {
    mode_t mode = NewFileMode();
    struct stat st;
    // stat follows a link, so when `path` is a link the new file takes the mode of the file it
    // points to. Without an old file the mode comes from the umask.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    bool exists;
    return WriteThroughTemp(path, bytes, mode, nullptr, false, exists, error);
}

bool CreateFileAtomically(const std::string& path, ByteView bytes, bool& exists, std::string& error) {
    // Spares the temporary file in the plain case. A file that appears after this check is still
    // caught by the link() in PlaceAs.
    if (FileExists(path)) {
        exists = true;
        error = path + " exists";
        return false;
    }
    return WriteThroughTemp(path, bytes, NewFileMode(), nullptr, true, exists, error);
}

void InstallInterruptCleanup() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // A signal ignored by the caller (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

struct ImageFile::Impl {
    int fd = -1;
    std::string target;  // the file itself, symbolic links resolved
    struct stat st {};
};

ImageFile::ImageFile() : impl_(std::make_unique<Impl>()) {}
ImageFile::~ImageFile() {
    // Closing the descriptor also releases the flock lock.
    if (impl_->fd >= 0) ::close(impl_->fd);
}

ImageFile::Status ImageFile::Open(const std::string& path, bool forWriting, Bytes& data, std::string& message) {
    data.clear();
    char resolved[PATH_MAX];
    // A name that does not resolve is reported as not found by the open below.
    impl_->target = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;

    // The lock is taken on the file that the name gives; a run that replaced
    // the file meanwhile (by its rename) leaves the lock on the old one, so
    // the name is looked up again until lock and name agree.
    for (int attempt = 0;; ++attempt) {
        struct stat st;
        bool notRegular;
        int fd = OpenRegularForReading(impl_->target, st, notRegular);
        if (fd < 0) {
            if (notRegular) {
                message = path + " is not a regular file";
                return Status::kNotRegular;
            }
            return Status::kNotFound;
        }
        // Waits while another run holds a conflicting lock; several readers can share theirs.
        if (::flock(fd, forWriting ? LOCK_EX : LOCK_SH) != 0) {
            message = std::string("cannot lock ") + path + ": " + std::strerror(errno);
            ::close(fd);
            return Status::kLockFailed;
        }
        struct stat now;
        // Device and inode identify the file. If this run waited on inode 10 while another renamed
        // inode 11 over the name, the lock is on 10 but stat gives 11, so the loop starts over
        // with the new file.
        if (::stat(impl_->target.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            // Read again under the lock, because size and mode may have changed during the wait.
            if (::fstat(fd, &st) != 0) st = now;
            impl_->fd = fd;
            impl_->st = st;
            break;
        }
        ::close(fd);
        if (attempt >= 1000) {
            message = std::string("cannot lock ") + path + ": it keeps being replaced";
            return Status::kLockFailed;
        }
    }

    if (static_cast<std::uint64_t>(impl_->st.st_size) > 0xFFFFFFFFull) {
        message = path + " is not a System BIOS image: it is 4 GB or larger";
        return Status::kTooLarge;
    }
    if (forWriting) {
        // The owner's write bit is tested besides access(), which grants root writing whatever the
        // mode. The rename needs rights on the folder only, so without this test a write-protected
        // file would be replaced.
        if ((impl_->st.st_mode & S_IWUSR) == 0 || ::access(impl_->target.c_str(), W_OK) != 0) {
            message = path + " is read-only";
            return Status::kReadOnly;
        }
        std::string folder = FolderOf(impl_->target);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            message = path + " cannot be written back: its folder " + folder + " is read-only";
            return Status::kFolderReadOnly;
        }
    }
    // The limit is 4294967296, one byte above the largest size accepted, so a file that grew past
    // it after the size check is still recognised below.
    if (!ReadFd(impl_->fd, 0x100000000ull, static_cast<std::size_t>(impl_->st.st_size), data)) {
        data.clear();
        return Status::kNotFound;
    }
    if (data.size() > 0xFFFFFFFFull) {
        data.clear();
        message = path + " is not a System BIOS image: it is 4 GB or larger";
        return Status::kTooLarge;
    }
    return Status::kOpened;
}

// Writes to the resolved target, so a link the user named stays a link. Afterwards fd and lock
// still belong to the old file, which is what makes a waiting run look the name up again in Open.
bool ImageFile::WriteBack(ByteView bytes, std::string& error) {
    bool exists;
    return WriteThroughTemp(impl_->target, bytes, impl_->st.st_mode & 07777, &impl_->st, false, exists, error);
}

// Uses the count recorded by Open: 3 links give 2 others. Before Open the record is zeroed and the
// result is 0.
std::uint64_t ImageFile::OtherLinks() const {
    return impl_->st.st_nlink > 1 ? static_cast<std::uint64_t>(impl_->st.st_nlink - 1) : 0;
}

}  // namespace modfuse
