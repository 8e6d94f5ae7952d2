#pragma once
// The few file operations that the standard library lacks: exclusive creation with a
// given mode, writing everything, flushing to disk and flushing a directory entry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform {

// Writes all of `bytes` to the descriptor `fd`, again after an interrupted call.
Result<void, OsError> write_all_to(int fd, std::string_view bytes);
inline Result<void, OsError> write_all_to(int fd, std::span<const std::uint8_t> bytes) {
    return write_all_to(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An open file descriptor; closed on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Takes `other`'s descriptor; the one held until now is closed by the destructor of `taken`.
    FileHandle& operator=(FileHandle&& other) noexcept {
        FileHandle taken(std::move(other));
        std::swap(fd_, taken.fd_);
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Writes every byte, retrying interrupted writes; a write that takes no bytes
    // fails with "failed to write whole buffer".
    Result<void, OsError> write_all(std::string_view bytes);
    Result<void, OsError> write_all(std::span<const std::uint8_t> bytes) {
        return write_all(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Writes every byte from `offset` on, as write_all does, leaving the position where the
    // next write_all goes as it was.
    Result<void, OsError> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Reads up to buffer.size() bytes from `offset` on; 0 at the end. The position stays.
    Result<std::size_t, OsError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // Flushes the file's data and metadata to the disk.
    Result<void, OsError> sync();
    // Closes now and reports the outcome.
    Result<void, OsError> close();

private:
    int fd_ = -1;
};

// Creates `path` for writing; fails when any file of that name exists (EEXIST). On Windows
// the mode only decides the read-only attribute (set when the owner may not write).
Result<FileHandle, OsError> create_new_file(const std::filesystem::path& path, unsigned mode);

// Opens `path` for writing (links followed), creating or truncating a regular file: for a
// pipe, a device or a link, which a replacing rename would not write through.
Result<FileHandle, OsError> open_for_writing(const std::filesystem::path& path);

// A file for reading and writing in the system's temporary folder ($TMPDIR when it is an
// absolute path, else /tmp; on Windows GetTempPathW's), which no other process opens by its
// name and which is gone once closed: for bytes that wait until they can be written out whole.
Result<FileHandle, OsError> create_spool_file();

// Which files a reader opens: anything the user named (a pipe waits for its writer), or
// regular files only, refusing anything else at once with "not a regular file".
enum class FileKinds { any, regular_only };

// Reads a whole file of at most `limit` bytes; a longer one (or an endless device) fails
// with "file is larger than N bytes". A missing file is the I/O error with os_code ENOENT.
Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                             FileKinds kinds = FileKinds::any);

// Fails with "not a regular file" when `path` is a pipe, a device node or a socket, which a
// replacing rename would turn into a regular file. Anything else (nothing, a regular file, a
// symbolic link, which the rename replaces; a directory, which it refuses) and lookup
// failures are left to the rename. On Windows the refused kinds are the device names (NUL,
// COM1, paths under \\.\ such as pipes).
Result<void, OsError> check_replaceable(const std::filesystem::path& path);

// False only when no process of this id exists (one of another user still counts).
bool process_exists(long pid);

// The permission bits of an existing file (symbolic links followed), or nothing. On Windows,
// which has no mode bits, these are the file's attribute bits (FILE_ATTRIBUTE_READONLY,
// HIDDEN, SYSTEM, ARCHIVE, ...).
std::optional<unsigned> permission_bits(const std::filesystem::path& path);

// Gives `path` the bits that permission_bits reads (chmod; on Windows the attributes that a
// file can be given: read-only, hidden, system, archive, not indexed, offline, temporary).
Result<void, OsError> set_permission_bits(const std::filesystem::path& path, unsigned bits);

// Removes a file (or an empty directory) and ignores the outcome. On Windows a read-only
// file goes too, as it does on Linux: a temporary file may carry its target's read-only bit.
void discard_file(const std::filesystem::path& path);

// Creates `directory` and each missing parent, one level at a time; an existing directory is
// fine. Fails with the system's error for the first level that cannot be made: on Windows a
// missing drive or share is "path not found", never a loop up to the root.
Result<void, OsError> create_directories(const std::filesystem::path& directory);

// Renames `from` onto `to`, replacing a file that `to` names (rename(2); on Windows a
// POSIX-semantics rename that also replaces a read-only file, else MoveFileExW written
// through to the disk).
Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The id of this process.
long current_process_id();

// Flushes a directory so that a rename inside it survives a crash. Best effort; nothing on
// Windows, whose replace_file writes the rename through.
void sync_directory(const std::filesystem::path& directory);

}  // namespace kestrove::platform
