// The file helpers on Windows: every name is converted from UTF-8 to UTF-16
// and opened by CreateFileW; files are read and written as bytes (no text
// mode); the image lock is LockFileEx; a write-back goes through a
// temporary file in the target's folder that is flushed and moved over it.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win_text.h"

namespace modfuse {
namespace {

using win::Wide;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            h_ = other.h_;
            other.h_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    bool Close() {
        bool ok = true;
        if (valid()) ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) out = win::Utf8(text, n);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The folder part of a path: both separators count, and a drive ("C:") or
// a UNC share ("\\server\share") keeps its root.
std::string FolderOf(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    std::size_t rootEnd = 0;
    if (path.size() >= 2 && path[1] == ':') rootEnd = 2;
    if (cut == std::string::npos) return rootEnd ? path.substr(0, 2) : ".";
    if (cut < rootEnd) return path.substr(0, 2);
    if (cut == rootEnd) return path.substr(0, cut + 1);  // "C:\" or "\"
    return path.substr(0, cut);
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    if (IsSeparator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) return folder + name;
    return folder + "\\" + name;
}

// Opens an existing file for reading and checks that it is a file on a disk
// (no console, pipe or device such as NUL, no folder).
Handle OpenRegularForReading(const std::string& path, bool& notRegular) {
    notRegular = false;
    std::wstring wide = Wide(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        notRegular = true;
        return Handle();
    }
    Handle h(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!h.valid()) return Handle();
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        notRegular = true;
        return Handle();
    }
    return h;
}

std::uint64_t SizeOf(HANDLE h) {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool ReadHandle(HANDLE h, std::uint64_t limit, std::uint64_t expect, Bytes& out) {
    // Reads straight into the vector: sized for the length the file has now
    // plus one byte, so that its end shows without growing, and doubled while
    // the file gives more.
    out.clear();
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, expect + 1)));
    std::size_t used = 0;
    while (used < limit) {
        if (used == out.size())
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, used + std::max<std::size_t>(used, 65536))));
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(h, out.data() + used, want, &got, nullptr)) {
            out.clear();
            return false;
        }
        if (got == 0) break;
        used += got;
    }
    out.resize(used);
    return true;
}

bool WriteHandle(HANDLE h, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(h, data, chunk, &done, nullptr) || done == 0) return false;
        data += done;
        size -= done;
    }
    return true;
}

// The temporary files of write-backs under way and the files set aside by
// them, for the console control handler, which runs on a thread of its own.
constexpr int kTempSlots = 8;
struct TempSlot {
    std::wstring path;     // to remove
    std::wstring restore;  // when not empty: put `path` back under this name if nothing is there
    bool used = false;
};
TempSlot g_slots[kTempSlots];
CRITICAL_SECTION g_slotLock;
std::atomic<bool> g_slotLockReady{false};

CRITICAL_SECTION& SlotLock() {
    static bool ready = [] {
        ::InitializeCriticalSection(&g_slotLock);
        g_slotLockReady = true;
        return true;
    }();
    (void)ready;
    return g_slotLock;
}

int TakeSlot(const std::wstring& path, const std::wstring& restore = {}) {
    ::EnterCriticalSection(&SlotLock());
    int slot = -1;
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_slots[i].used) continue;
        g_slots[i].path = path;
        g_slots[i].restore = restore;
        g_slots[i].used = true;
        slot = i;
        break;
    }
    ::LeaveCriticalSection(&SlotLock());
    return slot;
}

void FreeSlot(int slot) {
    if (slot < 0) return;
    ::EnterCriticalSection(&SlotLock());
    g_slots[slot].used = false;
    g_slots[slot].path.clear();
    g_slots[slot].restore.clear();
    ::LeaveCriticalSection(&SlotLock());
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    if (g_slotLockReady) {
        // Held until the process ends: no write-back starts or finishes meanwhile.
        ::EnterCriticalSection(&g_slotLock);
        for (TempSlot& s : g_slots) {
            if (!s.used) continue;
            if (!s.restore.empty()) {
                if (::GetFileAttributesW(s.restore.c_str()) == INVALID_FILE_ATTRIBUTES)
                    ::MoveFileExW(s.path.c_str(), s.restore.c_str(), MOVEFILE_WRITE_THROUGH);
            } else {
                ::DeleteFileW(s.path.c_str());
            }
        }
    }
    // The run ends the way an interrupted console program does.
    ::ExitProcess(event == CTRL_C_EVENT ? STATUS_CONTROL_C_EXIT : 1);
    return TRUE;
}

std::atomic<unsigned> g_tempCounter{0};

// A name beside `target` that nothing has: "." + its name + a random suffix.
std::wstring TempNameBeside(const std::string& target, const char* kind) {
    std::string base = BaseName(target);
    unsigned long long stamp = ::GetTickCount64();
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%s%06lx", kind,
                  static_cast<unsigned long>((::GetCurrentProcessId() * 2654435761u) ^ (stamp * 40503u) ^
                                             (g_tempCounter.fetch_add(1) * 97u)) & 0xFFFFFFu);
    return Wide(JoinFolder(FolderOf(target), "." + base + suffix));
}

// A temporary file beside `target`, removed on interrupt and on every path
// that does not move it into place.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = TempNameBeside(target, "");
            ::EnterCriticalSection(&SlotLock());
            handle_ = Handle(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
            error_ = ::GetLastError();
            if (handle_.valid()) slot_ = TakeSlotLocked();
            ::LeaveCriticalSection(&SlotLock());
            if (handle_.valid() || error_ != ERROR_FILE_EXISTS) break;
        }
    }
    ~TempFile() {
        handle_.Close();
        if (!placed_ && slot_ >= 0) ::DeleteFileW(path_.c_str());
        FreeSlot(slot_);
    }
    bool valid() const { return handle_.valid(); }
    DWORD error() const { return error_; }
    HANDLE get() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    bool Close() { return handle_.Close(); }
    void Placed() { placed_ = true; }

private:
    int TakeSlotLocked() {
        for (int i = 0; i < kTempSlots; ++i) {
            if (g_slots[i].used) continue;
            g_slots[i].path = path_;
            g_slots[i].restore.clear();
            g_slots[i].used = true;
            return i;
        }
        return -1;
    }

    std::wstring path_;
    Handle handle_;
    DWORD error_ = 0;
    int slot_ = -1;
    bool placed_ = false;
};

bool AccessProblem(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

// Moves the flushed temporary file over `target`. Where the system cannot
// replace a file that is open (the run's own locked handle, another run
// waiting for the lock), the old file is first moved aside under a
// temporary name and removed once the new one is in place; its handles
// stay valid, and waiting runs find that the name now gives another file.
// A rename of `from` over `to` with the POSIX semantics of newer systems,
// which replace a file that is open; false where the system does not take it.
bool PosixRenameOver(const std::wstring& from, const std::wstring& to) {
    Handle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!h.valid()) return false;
    // FILE_RENAME_INFO with its Flags word: replace if it exists (1), POSIX semantics (2).
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(size, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = 0x1 | 0x2;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, to.c_str(), nameBytes);
    const int kFileRenameInfoEx = 22;
    const bool ok = ::SetFileInformationByHandle(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                                 buffer.data(), static_cast<DWORD>(size)) != 0;
    if (ok) ::FlushFileBuffers(h.get());
    return ok;
}

bool MoveOver(const std::wstring& from, const std::string& target, DWORD& code) {
    std::wstring to = Wide(target);
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    code = ::GetLastError();
    if (!AccessProblem(code)) return false;
    // The name is never without a file where the system renames the POSIX way.
    if (PosixRenameOver(from, to)) return true;
    std::wstring aside;
    int slot = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = TempNameBeside(target, "old");
        ::EnterCriticalSection(&SlotLock());
        bool moved = ::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        code = ::GetLastError();
        if (moved) slot = TakeSlot(aside, to);
        ::LeaveCriticalSection(&SlotLock());
        if (moved) break;
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return false;
    }
    if (slot < 0) return false;
    bool placed = ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    code = ::GetLastError();
    if (!placed) ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    FreeSlot(slot);
    if (placed) ::DeleteFileW(aside.c_str());  // goes when the last handle on it is closed
    return placed;
}

// Writes `bytes` through a temporary file beside `target` and puts it there.
// `attributes`: what the new file carries (those of the file it replaces).
bool WriteThroughTemp(const std::string& target, ByteView bytes, DWORD attributes, bool noReplace, bool& exists,
                      std::string& error) {
    exists = false;
    TempFile temp(target);
    if (!temp.valid()) {
        error = "cannot create a temporary file beside " + target + ": " + ErrorText(temp.error());
        return false;
    }
    bool ok = WriteHandle(temp.get(), bytes.data(), bytes.size()) && ::FlushFileBuffers(temp.get());
    DWORD code = ok ? 0 : ::GetLastError();
    if (!temp.Close() && ok) {
        ok = false;
        code = ::GetLastError();
    }
    if (ok && !noReplace) {
        // A folder of that name is never moved aside: it cannot be replaced.
        DWORD there = ::GetFileAttributesW(Wide(target).c_str());
        if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "cannot write " + target + ": Is a directory";
            return false;
        }
    }
    if (ok) {
        if (noReplace) {
            ok = ::MoveFileExW(temp.path().c_str(), Wide(target).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            if (!ok) {
                code = ::GetLastError();
                exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
            }
        } else {
            ok = MoveOver(temp.path(), target, code);
        }
        if (ok) temp.Placed();
    }
    if (!ok) {
        error = exists ? target + " exists" : "cannot write " + target + ": " + ErrorText(code);
        return false;
    }
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    if (attributes != 0 && attributes != FILE_ATTRIBUTE_NORMAL) ::SetFileAttributesW(Wide(target).c_str(), attributes);
    return true;
}

// The identity of an open file: its volume and its index on that volume.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// The file a name gives, symbolic links followed; the name itself when it
// cannot be resolved.
std::string ResolvedPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(Wide(path)), ec);
    if (ec) return path;
    return win::Utf8(resolved.native());
}

}  // namespace

bool ReadWholeFile(const std::string& path, Bytes& out) {
    out.clear();
    bool notRegular;
    Handle h = OpenRegularForReading(path, notRegular);
    if (!h.valid()) return false;
    std::uint64_t size = SizeOf(h.get());
    bool ok = size <= kInputFileLimit && ReadHandle(h.get(), kInputFileLimit + 1, size, out) &&
              out.size() <= kInputFileLimit;
    if (!ok) out.clear();
    return ok;
}

bool ReadFilePrefix(const std::string& path, std::size_t limit, Bytes& out) {
    out.clear();
    bool notRegular;
    Handle h = OpenRegularForReading(path, notRegular);
    if (!h.valid()) return false;
    return ReadHandle(h.get(), limit, SizeOf(h.get()), out);
}

bool WriteWholeFile(const std::string& path, ByteView bytes) {
    Handle h(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return false;
    bool ok = WriteHandle(h.get(), bytes.data(), bytes.size());
    if (!h.Close()) ok = false;
    return ok;
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::uint64_t FileLengthOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string HostPathOfDosPath(const std::string& dosPath) { return dosPath; }

namespace {

class WinMapping : public MappedFile {
public:
    WinMapping(HANDLE mapping, const void* view, std::size_t size) : mapping_(mapping), view_(view), size_(size) {}
    ~WinMapping() override {
        ::UnmapViewOfFile(view_);
        ::CloseHandle(mapping_);
    }
    std::string_view Text() const override { return {static_cast<const char*>(view_), size_}; }

private:
    HANDLE mapping_;
    const void* view_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> MapFileReadOnly(const std::string& path) {
    bool notRegular = false;
    Handle file = OpenRegularForReading(path, notRegular);
    if (!file.valid()) return nullptr;
    const std::uint64_t size = SizeOf(file.get());
    if (size == 0 || size > kInputFileLimit) return nullptr;
    HANDLE mapping = ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return nullptr;
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        ::CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<WinMapping>(mapping, view, static_cast<std::size_t>(size));
}

std::optional<std::string> ExecutableFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            std::string p = win::Utf8(path.data(), n);
            const std::size_t cut = p.find_last_of("\\/");
            if (cut == std::string::npos) return std::nullopt;
            return p.substr(0, cut);
        }
        if (path.size() > 32768) return std::nullopt;
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> PciIdsLocations() {
    std::optional<std::string> folder = ExecutableFolder();
    if (!folder) return {};
    return {*folder + "\\pci.ids"};
}

bool ReplaceFileAtomically(const std::string& path, ByteView bytes, std::string& error) {
    DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) attributes = 0;
    bool exists;
    return WriteThroughTemp(path, bytes, attributes, false, exists, error);
}

bool CreateFileAtomically(const std::string& path, ByteView bytes, bool& exists, std::string& error) {
    if (FileExists(path)) {
        exists = true;
        error = path + " exists";
        return false;
    }
    return WriteThroughTemp(path, bytes, 0, true, exists, error);
}

void InstallInterruptCleanup() {
    SlotLock();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

struct ImageFile::Impl {
    Handle file;
    std::string target;  // the file itself, symbolic links resolved
    DWORD attributes = 0;
    DWORD links = 1;
};

ImageFile::ImageFile() : impl_(std::make_unique<Impl>()) {}
ImageFile::~ImageFile() = default;

ImageFile::Status ImageFile::Open(const std::string& path, bool forWriting, Bytes& data, std::string& message) {
    data.clear();
    impl_->target = ResolvedPath(path);

    // The lock is taken on the file that the name gives; a run that replaced
    // the file meanwhile leaves the lock on the old one, so the name is
    // looked up again until lock and name agree.
    for (int attempt = 0;; ++attempt) {
        bool notRegular;
        Handle h = OpenRegularForReading(impl_->target, notRegular);
        if (!h.valid()) {
            if (notRegular) {
                message = path + " is not a regular file";
                return Status::kNotRegular;
            }
            return Status::kNotFound;
        }
        OVERLAPPED whole{};
        DWORD flags = forWriting ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (!::LockFileEx(h.get(), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
            message = "cannot lock " + path + ": " + ErrorText(::GetLastError());
            return Status::kLockFailed;
        }
        bool ignored;
        Handle now = OpenRegularForReading(impl_->target, ignored);
        if (now.valid() && SameFile(h.get(), now.get())) {
            impl_->file = std::move(h);
            break;
        }
        if (attempt >= 1000) {
            message = "cannot lock " + path + ": it keeps being replaced";
            return Status::kLockFailed;
        }
    }

    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(impl_->file.get(), &info)) return Status::kNotFound;
    impl_->attributes = info.dwFileAttributes;
    impl_->links = info.nNumberOfLinks;
    if (info.nFileSizeHigh != 0) {
        message = path + " is not a System BIOS image: it is 4 GB or larger";
        return Status::kTooLarge;
    }
    if (forWriting) {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            message = path + " is read-only";
            return Status::kReadOnly;
        }
        // The folder takes the temporary file of the write-back: a trial
        // file, gone when its handle closes, shows whether it can.
        std::string folder = FolderOf(impl_->target);
        std::wstring probe = TempNameBeside(impl_->target, "probe");
        Handle trial(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!trial.valid() && AccessProblem(::GetLastError())) {
            message = path + " cannot be written back: its folder " + folder + " is read-only";
            return Status::kFolderReadOnly;
        }
    }
    std::uint64_t size = SizeOf(impl_->file.get());
    if (!ReadHandle(impl_->file.get(), 0x100000000ull, size, data)) {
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

bool ImageFile::WriteBack(ByteView bytes, std::string& error) {
    bool exists;
    return WriteThroughTemp(impl_->target, bytes, impl_->attributes, false, exists, error);
}

std::uint64_t ImageFile::OtherLinks() const { return impl_->links > 1 ? impl_->links - 1 : 0; }

}  // namespace modfuse
