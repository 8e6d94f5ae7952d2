/*
 * Carries out the file operations with direct system calls, turning errno into an OsError where a
 * call fails. Opened descriptors are handed out inside a FileHandle, whose destructor closes them
 * if close() has not. A durable replacement runs in order: create_new_file, write_all, sync,
 * close, replace_file, then sync_directory on the folder; a rename that reached the disk before
 * the content could leave a broken file after a crash.
 */
#include "app/platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <limits>
#include <system_error>

namespace kestrove::platform {
namespace {

OsError not_regular() { return OsError::other("not a regular file"); }

// open(2), again after an interruption.
Result<FileHandle, OsError> open_handle(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    return FileHandle(fd);
}

}  // namespace

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the bytes: if 4 of 10 go through, the next round offers the
// remaining 6. After a failure the bytes already taken stay written.
Result<void, OsError> write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(OsError::from_errno(errno));
        }
        if (n == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, OsError> FileHandle::write_all(std::string_view bytes) { return write_all_to(fd_, bytes); }

Result<void, OsError> FileHandle::sync() {
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return Unexpected(OsError::from_errno(errno));
    }
    return {};
}

Result<void, OsError> FileHandle::close() {
    const int fd = fd_;
    // Given up before the call, so the destructor cannot close the same number again after another
    // open has reused it.
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error: never retry.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Unexpected(OsError::from_errno(errno));
    return {};
}

// pwrite leaves the file position alone, so the offset must advance with the bytes: if 4 of 10
// bytes at offset 100 are taken, the other 6 go to 104.
Result<void, OsError> FileHandle::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(OsError::from_errno(errno));
        }
        if (n == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<std::size_t, OsError> FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        // May be fewer than asked for even before the end; a caller that needs a full buffer must
        // call again from the new offset.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Unexpected(OsError::from_errno(errno));
    }
}

Result<FileHandle, OsError> open_for_writing(const std::filesystem::path& path) {
    return open_handle(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

Result<FileHandle, OsError> create_spool_file() {
    const char* given = std::getenv("TMPDIR");
    const std::string folder = given && given[0] == '/' ? given : "/tmp";
    // O_TMPFILE makes a file with no name, and O_EXCL keeps it from being linked to one later. A
    // kernel that does not know the flag sees a directory opened for writing and answers EISDIR.
    auto unnamed = open_handle(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // A file system without unnamed files: a named one, unlinked at once.
    if (unnamed || (unnamed.error().os_code != EOPNOTSUPP && unnamed.error().os_code != EISDIR)) return unnamed;
    // mkostemp overwrites the X's in place, so the unlink below gets the real path.
    std::string name = folder + "/kestrove-spool-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    ::unlink(name.c_str());
    return FileHandle(fd);
}

// O_EXCL refuses a symbolic link too, even a dangling one; the umask may clear bits of the mode.
Result<FileHandle, OsError> create_new_file(const std::filesystem::path& path, unsigned mode) {
    return open_handle(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit, FileKinds kinds) {
    const bool regular_only = kinds == FileKinds::regular_only;
    struct stat st {};
    // Opening a pipe or a device can wait or act on it: look before opening.
    if (regular_only && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Unexpected(not_regular());
    int fd;
    do {
        // Should a pipe take the file's place after the look above, O_NONBLOCK makes the open
        // return instead of waiting for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    FileHandle file(fd);
    if (regular_only) {
        // It may have been replaced since it was looked at.
        if (::fstat(fd, &st) != 0) return Unexpected(OsError::from_errno(errno));
        if (!S_ISREG(st.st_mode)) return Unexpected(not_regular());
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(OsError::from_errno(errno));
        }
        if (n == 0) break;
        // The content never exceeds the limit, so the subtraction cannot wrap. With a limit of
        // 100000 and 65536 bytes read, 34464 more pass and 34465 fail.
        if (static_cast<std::size_t>(n) > limit - content.size())
            return Unexpected(OsError::other("file is larger than " + std::to_string(limit) + " bytes"));
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Drops the file type and keeps the set-id and sticky bits: 0100644 gives 0644.
    return static_cast<unsigned>(st.st_mode & 07777);
}

Result<void, OsError> set_permission_bits(const std::filesystem::path& path, unsigned bits) {
    if (::chmod(path.c_str(), static_cast<mode_t>(bits & 07777)) != 0) return Unexpected(OsError::from_errno(errno));
    return {};
}

void discard_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

Result<void, OsError> create_directories(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Unexpected(OsError::from_error_code(ec));
    return {};
}

Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Unexpected(OsError::from_errno(errno));
    return {};
}

Result<void, OsError> check_replaceable(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a device passes.
    if (::lstat(path.c_str(), &st) != 0) return {};
    // A directory is left to the rename, which refuses it with its own error.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
        return Unexpected(not_regular());
    return {};
}

bool process_exists(long pid) {
    // kill takes zero and negative ids as process groups, and an id above pid_t's range would be
    // narrowed to another number.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 sends nothing and only checks; EPERM means the process is there but may not be
    // signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long current_process_id() { return static_cast<long>(::getpid()); }

void sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace kestrove::platform
