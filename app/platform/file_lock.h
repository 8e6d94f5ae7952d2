#pragma once
// An exclusive lock over a whole lock file, shared between processes (flock; on Windows
// LockFileEx over every byte the file may hold).
// Each FileLock opens its own descriptor, so two locks in one process exclude each other too.
#include <filesystem>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform {

class FileLock {
public:
    // Opens the lock file for reading and writing, creating it when missing (never
    // truncating it). Failure is the open's I/O error.
    static Result<FileLock, OsError> open(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Closing the descriptor releases the lock.
    ~FileLock();

    // Waits, without a time limit, until the exclusive lock is held.
    Result<void, OsError> lock_exclusive();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestrove::platform
