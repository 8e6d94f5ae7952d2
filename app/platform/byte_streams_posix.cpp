#include "app/platform/byte_streams.h"

#include "app/platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrove::platform {

Result<InputStream, OsError> InputStream::open_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    return InputStream(fd, true);
}

InputStream::~InputStream() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

Result<std::size_t, OsError> InputStream::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Unexpected(OsError::from_errno(errno));
    }
}

std::optional<std::uint64_t> InputStream::regular_file_size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // An existing file is written over and then cut to the new length rather than truncated
    // first: on ext4 a file truncated to nothing and written again is flushed to the disk when
    // it is closed, and its old blocks are freed (and discarded) only to be allocated again,
    // which made writing over the previous render slower than the render itself.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    // Without the file's type and length, old bytes past the new ones could stay unnoticed.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Unexpected(OsError::from_errno(error));
    }
    const bool regular = S_ISREG(st.st_mode);
    auto cut = [&](off_t length) -> Result<void, OsError> {
        while (::ftruncate(fd, length) != 0)
            if (errno != EINTR) return Unexpected(OsError::from_errno(errno));
        return {};
    };
    // A longer old file is cut first, so that a failed write leaves no old bytes behind it.
    Result<void, OsError> written;
    if (regular && st.st_size > static_cast<off_t>(bytes.size())) written = cut(static_cast<off_t>(bytes.size()));
    if (written) written = write_all_to(fd, bytes);
    // What a failed write leaves is cut off, as a truncating open would have left nothing.
    if (!written && regular) (void)cut(0);
    // Linux releases the descriptor even when close reports an error: never retry.
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0 && errno != EINTR) return Unexpected(OsError::from_errno(errno));
    return {};
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return Unexpected(OsError::from_errno(errno));
    return {};
}

}  // namespace kestrove::platform
