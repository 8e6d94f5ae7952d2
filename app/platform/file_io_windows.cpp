#include "app/platform/file_io.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/platform/win32_file_windows.h"

namespace kestrove::platform {
namespace {

OsError not_regular() { return OsError::other("not a regular file"); }

// The attributes SetFileAttributesW takes; the others (directory, reparse point, ...) it ignores.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::_close(fd_);
}

Result<void, OsError> write_all_to(int fd, std::string_view bytes) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(OsError::from_windows_error(ERROR_INVALID_HANDLE));
    while (!bytes.empty()) {
        // WriteFile on the handle itself: the C run time's text mode would add a CR before every LF.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return Unexpected(win32::last_error());
        if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void, OsError> FileHandle::write_all(std::string_view bytes) { return write_all_to(fd_, bytes); }

Result<void, OsError> FileHandle::sync() {
    if (!::FlushFileBuffers(win32::handle_of(fd_))) return Unexpected(win32::last_error());
    return {};
}

Result<void, OsError> FileHandle::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::_close(fd) != 0) return Unexpected(OsError::from_errno(errno));
    return {};
}

namespace {

// The handle's position, put back when the scope ends: ReadFile and WriteFile at an offset move
// it on a handle opened for synchronous I/O.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE handle) : handle_(handle) {
        kept_ = ::SetFilePointerEx(handle_, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
    }
    ~KeptPosition() {
        if (kept_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

Result<void, OsError> FileHandle::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const HANDLE handle = win32::handle_of(fd_);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(OsError::from_windows_error(ERROR_INVALID_HANDLE));
    const KeptPosition kept(handle);
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        OVERLAPPED at = at_offset(offset);
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), wanted, &written, &at)) return Unexpected(win32::last_error());
        if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        bytes = bytes.subspan(written);
        offset += written;
    }
    return {};
}

Result<std::size_t, OsError> FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    const HANDLE handle = win32::handle_of(fd_);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(OsError::from_windows_error(ERROR_INVALID_HANDLE));
    const KeptPosition kept(handle);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    OVERLAPPED at = at_offset(offset);
    DWORD got = 0;
    if (::ReadFile(handle, buffer.data(), wanted, &got, &at)) return static_cast<std::size_t>(got);
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return std::size_t{0};
    return Unexpected(OsError::from_windows_error(code));
}

Result<FileHandle, OsError> open_for_writing(const std::filesystem::path& path) {
    return FileHandle(KESTROVE_TRY(win32::open_descriptor(path, GENERIC_WRITE, CREATE_ALWAYS)));
}

Result<FileHandle, OsError> create_spool_file() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return Unexpected(win32::last_error());
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(folder, L"kst", 0, name) == 0) return Unexpected(win32::last_error());
    // Not shared, and deleted when its last handle closes.
    const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const OsError error = win32::last_error();
        ::DeleteFileW(name);
        return Unexpected(error);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
        const int code = errno;
        ::CloseHandle(handle);
        return Unexpected(OsError::from_errno(code));
    }
    return FileHandle(fd);
}

Result<FileHandle, OsError> create_new_file(const std::filesystem::path& path, unsigned mode) {
    const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    return FileHandle(KESTROVE_TRY(win32::open_descriptor(path, GENERIC_WRITE, CREATE_NEW, attributes)));
}

Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit, FileKinds kinds) {
    const bool regular_only = kinds == FileKinds::regular_only;
    // Opening a pipe or a device can take its one instance or act on it: look before opening.
    if (regular_only && win32::names_device(path)) return Unexpected(not_regular());
    const int fd = KESTROVE_TRY(win32::open_descriptor(path, GENERIC_READ, OPEN_EXISTING));
    FileHandle file(fd);
    const HANDLE handle = win32::handle_of(fd);
    if (regular_only && !win32::is_regular_file(handle)) return Unexpected(not_regular());
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // A pipe whose writer has closed is at its end.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
            return Unexpected(OsError::from_windows_error(code));
        }
        if (got == 0) break;
        if (got > limit - content.size())
            return Unexpected(OsError::other("file is larger than " + std::to_string(limit) + " bytes"));
        content.append(buffer, got);
    }
    return content;
}

namespace {

// The attributes of the file `path` names, symbolic links followed.
std::optional<DWORD> attributes_of(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS opens directories too; no access right is needed for attributes.
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return info.dwFileAttributes;
}

}  // namespace

std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
    const auto attributes = attributes_of(path);
    if (!attributes) return std::nullopt;
    return static_cast<unsigned>(*attributes);
}

Result<void, OsError> set_permission_bits(const std::filesystem::path& path, unsigned bits) {
    const DWORD settable = static_cast<DWORD>(bits) & kSettableAttributes;
    if (!::SetFileAttributesW(path.c_str(), settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL))
        return Unexpected(win32::last_error());
    return {};
}

void discard_file(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::remove(path, ignored) || !ignored) return;
    // Windows deletes no read-only file.
    if (::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) std::filesystem::remove(path, ignored);
}

namespace {

bool names_directory(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes one level; an existing directory counts as made (a drive's root answers "access
// denied" rather than "already exists").
DWORD create_one_directory(const std::filesystem::path& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    return names_directory(path) ? ERROR_SUCCESS : error;
}

}  // namespace

Result<void, OsError> create_directories(const std::filesystem::path& directory) {
    // libstdc++'s create_directories climbs to the root of a missing drive and fails there with
    // a C run-time errno value; here the walk up stops at the first level whose parent is
    // there, or at a root, and the error is the system's own.
    std::vector<std::filesystem::path> missing{directory};
    for (;;) {
        const DWORD error = create_one_directory(missing.back());
        if (error == ERROR_SUCCESS) {
            missing.pop_back();
            break;
        }
        std::filesystem::path parent = missing.back().parent_path();
        const bool parent_missing = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
        if (!parent_missing || parent.empty() || parent == missing.back())
            return Unexpected(OsError::from_windows_error(error));
        if (parent == parent.root_path()) {
            // A root is never made: a drive or share that is not there answers for itself.
            if (::GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) return Unexpected(win32::last_error());
            return Unexpected(OsError::from_windows_error(error));
        }
        missing.push_back(std::move(parent));
    }
    while (!missing.empty()) {
        if (const DWORD error = create_one_directory(missing.back()); error != ERROR_SUCCESS)
            return Unexpected(OsError::from_windows_error(error));
        missing.pop_back();
    }
    return {};
}

namespace {

// Renames with POSIX semantics (Windows 10 1709 and later): the name is replaced even while
// another program reads the old file, as every reader here opens with FILE_SHARE_DELETE. A plain
// replacing rename fails with "access denied" then, and `printers add` reads the inventory
// before it takes the lock. A read-only target is replaced as on Linux (Windows 10 1809 and
// later): the temporary file carries the target's attributes, the read-only bit among them.
// Nothing when the system does not offer it.
std::optional<DWORD> posix_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    const std::wstring target = std::filesystem::absolute(to, ec).native();
    if (ec) return std::nullopt;
    // Deletion is the one right a rename needs; a file that already took a read-only target's
    // attributes grants no write access. Its content was flushed before it was closed.
    const HANDLE handle = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    // The SDK names the flags field and the class only for Windows 10 1607 and later targets;
    // its first four bytes are the flags, and the class is number 22.
    constexpr DWORD kIgnoreReadOnlyAttribute = 0x40;  // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
    const DWORD posix = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    std::optional<DWORD> outcome;
    for (const DWORD flags : {posix | kIgnoreReadOnlyAttribute, posix}) {
        std::memcpy(buffer.data(), &flags, sizeof flags);
        if (::SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                         static_cast<DWORD>(buffer.size()))) {
            outcome = ERROR_SUCCESS;
            break;
        }
        const DWORD error = ::GetLastError();
        // A system that knows the class but not the newer flag refuses it as a parameter.
        if (error == ERROR_INVALID_PARAMETER) continue;
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION && error != ERROR_CALL_NOT_IMPLEMENTED)
            outcome = error;
        break;
    }
    ::CloseHandle(handle);
    return outcome;
}

DWORD rename_once(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const auto renamed = posix_rename(from, to)) return *renamed;
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace

Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A reader (another command, serve's monitor, a virus scanner) may hold the target open for
    // a moment where the system cannot rename over an open file: the writer waits for it, a
    // second at most, rather than lose the change.
    constexpr auto kPatience = std::chrono::seconds(1);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const DWORD error = rename_once(from, to);
        if (error == ERROR_SUCCESS) return {};
        // A read-only target that the system will not replace stays so: no reader to wait for.
        const auto attributes = attributes_of(to);
        const bool read_only = attributes && (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
        const bool held = (error == ERROR_ACCESS_DENIED && !read_only) || error == ERROR_SHARING_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= deadline) return Unexpected(OsError::from_windows_error(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<void, OsError> check_replaceable(const std::filesystem::path& path) {
    // Windows folders hold no pipes or device nodes; only a device name makes one.
    if (win32::names_device(path)) return Unexpected(not_regular());
    return {};
}

bool process_exists(long pid) {
    if (pid <= 0 || static_cast<unsigned long>(pid) > std::numeric_limits<DWORD>::max()) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // The id of no process is an invalid parameter; another user's process is denied, and counts.
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A process that has ended stays openable while anyone holds a handle to it.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

void sync_directory(const std::filesystem::path&) {
    // replace_file writes the rename through (MOVEFILE_WRITE_THROUGH), and Windows cannot flush a directory.
}

}  // namespace kestrove::platform
