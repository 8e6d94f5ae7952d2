/*
 * Spools data to a file that keeps no name in its folder and reads it back through a read-only
 * mapping. create_spool_file hands an open descriptor to the spool object, which closes it on
 * destruction. Appends go out at the descriptor's current position, and size_ grows only once a
 * whole append has succeeded. map covers exactly size_ bytes, and its result does not need the
 * spool object to stay alive.
 */
#include "app/platform/spool_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/platform/file_io.h"

namespace kestrove::platform {
namespace {

class PosixMappedBytes final : public MappedBytes {
public:
    PosixMappedBytes(void* at, std::size_t length) : at_(at), length_(length) {}
    ~PosixMappedBytes() override {
        // Zero length stands for the empty file, for which nothing was ever mapped.
        if (length_ > 0) ::munmap(at_, length_);
    }
    std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(at_), length_}; }

private:
    void* at_;
    std::size_t length_;
};

class PosixSpoolFile final : public SpoolFile {
public:
    explicit PosixSpoolFile(int fd) : fd_(fd) {}
    ~PosixSpoolFile() override { ::close(fd_); }

    Result<void, OsError> append(std::span<const std::uint8_t> bytes) override {
        if (auto written = write_all_to(fd_, bytes); !written) {
            // What was written of a failed append is not the file's: a retry starts where it did.
            while (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 && errno == EINTR) {
            }
            ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            return written;
        }
        size_ += bytes.size();
        return {};
    }
    std::uint64_t size() const override { return size_; }

    Result<std::unique_ptr<MappedBytes>, OsError> map() const override {
        // mmap refuses a length of zero with EINVAL, so an empty file gets an object with no
        // mapping behind it.
        if (size_ == 0) return std::unique_ptr<MappedBytes>(new PosixMappedBytes(nullptr, 0));
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
        if (at == MAP_FAILED) return Unexpected(OsError::from_errno(errno));
        return std::unique_ptr<MappedBytes>(new PosixMappedBytes(at, size_));
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

Result<std::unique_ptr<SpoolFile>, OsError> create_spool_file(const std::filesystem::path& folder) {
    int fd = -1;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // File systems without nameless files: a name for the moment between mkstemp and unlink.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = (folder / "kestrove-spool-XXXXXX").string();
        // mkostemp replaces the X characters in place, so it needs a writable, null-terminated
        // buffer; unlink then reads the final name from it.
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        fd = ::mkostemp(text.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(text.data());
    }
    if (fd < 0) return Unexpected(OsError::from_errno(errno));
    return std::unique_ptr<SpoolFile>(new PosixSpoolFile(fd));
}

}  // namespace kestrove::platform
