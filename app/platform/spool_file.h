#pragma once
// Temporary files for data that does not fit in memory: nameless (or deleted on close) from the
// start, open to this process alone, and gone when the process ends, however it ends.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform {

// The system's folder for temporary files: TMPDIR (then TMP, TEMP) on Linux, GetTempPathW on
// Windows.
std::filesystem::path temporary_directory();

// Bytes that an unprivileged process may still write to the file system holding `folder`.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// A file's bytes mapped read-only into memory; valid while this object lives.
class MappedBytes {
public:
    virtual ~MappedBytes() = default;
    virtual std::span<const std::uint8_t> bytes() const = 0;
};

// A temporary file written from the start to its end. Linux: opened with O_TMPFILE (no name
// ever), else made with mkstemp and unlinked at once, mode 0600. Windows: delete-on-close,
// shared with no one.
class SpoolFile {
public:
    virtual ~SpoolFile() = default;
    // Appends every byte; a failed or short write (disk full) is the error.
    virtual Result<void, OsError> append(std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint64_t size() const = 0;
    // The bytes written so far, mapped; the file may not be appended to afterwards. An empty
    // file maps to no bytes.
    virtual Result<std::unique_ptr<MappedBytes>, OsError> map() const = 0;
};

// A new empty spool file in `folder`.
Result<std::unique_ptr<SpoolFile>, OsError> create_spool_file(const std::filesystem::path& folder);

}  // namespace kestrove::platform
