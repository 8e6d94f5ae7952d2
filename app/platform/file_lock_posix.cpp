/*
 * Holds a flock on a descriptor that the FileLock owns from open until its destructor closes it.
 */
#include "app/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kestrove::platform {

Result<FileLock, OsError> FileLock::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    return FileLock(fd);
}

FileLock::~FileLock() {
    // A moved-from lock holds -1 and has nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

Result<void, OsError> FileLock::lock_exclusive() {
    // A signal can interrupt the wait; EINTR starts it again.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) return Unexpected(OsError::from_errno(errno));
    }
    return {};
}

}  // namespace kestrove::platform
