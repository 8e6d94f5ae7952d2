#include "app/platform/file_lock.h"

#include <io.h>

#include "app/platform/win32_file_windows.h"

namespace kestrove::platform {
namespace {

// The whole file, and any length it may grow to: the lock covers every byte from offset 0.
constexpr DWORD kWholeRange = MAXDWORD;

}  // namespace

Result<FileLock, OsError> FileLock::open(const std::filesystem::path& path) {
    return FileLock(KESTROVE_TRY(win32::open_descriptor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS)));
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    // Closing the handle frees the lock only "when resources allow": give it back at once.
    // Unlocking a range that is not held fails, harmlessly.
    OVERLAPPED at{};
    ::UnlockFileEx(win32::handle_of(fd_), 0, kWholeRange, kWholeRange, &at);
    ::_close(fd_);
}

Result<void, OsError> FileLock::lock_exclusive() {
    // A handle opened without FILE_FLAG_OVERLAPPED: LockFileEx waits until the range is free.
    OVERLAPPED at{};
    if (!::LockFileEx(win32::handle_of(fd_), LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeRange, kWholeRange, &at))
        return Unexpected(win32::last_error());
    return {};
}

}  // namespace kestrove::platform
