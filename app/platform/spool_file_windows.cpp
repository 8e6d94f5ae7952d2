/*
 * Spools data to a delete-on-close file and reads it back through a read-only view.
 * create_spool_file opens the file and gives the handle to the spool object, which writes each
 * block at an explicit offset counted from size_. map turns the first size_ bytes into a mapping
 * object plus a view of it, and the returned object owns both and releases them itself.
 */
#include "app/platform/spool_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "app/platform/uuid.h"
#include "app/platform/win32_file_windows.h"

namespace kestrove::platform {
namespace {

class WindowsMappedBytes final : public MappedBytes {
public:
    WindowsMappedBytes(HANDLE mapping, const void* at, std::size_t length) : mapping_(mapping), at_(at), length_(length) {}
    ~WindowsMappedBytes() override {
        // Both members are null for an empty file, which has neither a view nor a mapping to
        // release.
        if (at_) ::UnmapViewOfFile(at_);
        if (mapping_) ::CloseHandle(mapping_);
    }
    std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(at_), length_}; }

private:
    HANDLE mapping_;
    const void* at_;
    std::size_t length_;
};

class WindowsSpoolFile final : public SpoolFile {
public:
    explicit WindowsSpoolFile(HANDLE handle) : handle_(handle) {}
    // The last handle closed, the system deletes the file (a view still mapped keeps it).
    ~WindowsSpoolFile() override { ::CloseHandle(handle_); }

    Result<void, OsError> append(std::span<const std::uint8_t> bytes) override {
        // The running offset stays local until all bytes are out. After a failure size_ is
        // unchanged, so a retry writes over the partial data from the same place.
        std::uint64_t at = size_;
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit count, so large spans go out in blocks of at most 1 GiB:
            // 2.5 GiB takes at least three writes.
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data(), wanted, &written, &where)) return Unexpected(win32::last_error());
            if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
            bytes = bytes.subspan(written);
            at += written;
        }
        size_ = at;
        return {};
    }
    std::uint64_t size() const override { return size_; }

    Result<std::unique_ptr<MappedBytes>, OsError> map() const override {
        // CreateFileMappingW fails on a file of length zero, so the empty case never reaches it.
        if (size_ == 0) return std::unique_ptr<MappedBytes>(new WindowsMappedBytes(nullptr, nullptr, 0));
        // The size is passed as two 32-bit halves: 5 GiB is 1 in the high half and 0x40000000 in
        // the low one. Naming it also keeps bytes left by a failed append out of the mapping.
        HANDLE mapping = ::CreateFileMappingW(handle_, nullptr, PAGE_READONLY, static_cast<DWORD>(size_ >> 32),
                                              static_cast<DWORD>(size_), nullptr);
        if (!mapping) return Unexpected(win32::last_error());
        const void* at = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size_));
        if (!at) {
            // The error is read before CloseHandle, which could replace the thread's last error.
            auto error = win32::last_error();
            ::CloseHandle(mapping);
            return Unexpected(error);
        }
        return std::unique_ptr<MappedBytes>(new WindowsMappedBytes(mapping, at, static_cast<std::size_t>(size_)));
    }

private:
    HANDLE handle_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    // The first output is the space available to the calling user, which can be less than the
    // disk's free total when quotas apply.
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

Result<std::unique_ptr<SpoolFile>, OsError> create_spool_file(const std::filesystem::path& folder) {
    // A random name, opened only if new; no sharing, so nobody else opens it while it exists.
    const auto path = folder / (L"kestrove-spool-" + std::filesystem::path(random_uuid_v4()).wstring() + L".tmp");
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(win32::last_error());
    return std::unique_ptr<SpoolFile>(new WindowsSpoolFile(handle));
}

}  // namespace kestrove::platform
