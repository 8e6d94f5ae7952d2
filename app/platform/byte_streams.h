#pragma once
// Plain byte I/O for command inputs and outputs: reading a file or standard input in pieces,
// writing a whole file, writing standard output unbuffered and removing a file. Every failure
// is the system's error value; a closed output pipe is EPIPE, never a signal. Bytes pass
// unchanged: Windows streams are read and written as binary, never as text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform {

// A file or standard input open for reading. A file is closed on destruction; standard input
// is never closed.
class InputStream {
public:
    // Opens `path` for reading (symbolic links followed). A directory opens, and fails on read
    // (on Windows it fails to open, with EACCES).
    static Result<InputStream, OsError> open_file(const std::filesystem::path& path);
    static InputStream standard_input();

    ~InputStream();
    InputStream(InputStream&& other) noexcept;
    InputStream& operator=(InputStream&&) = delete;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Reads up to buffer.size() bytes; 0 at the end of the stream. Interrupted reads are retried.
    Result<std::size_t, OsError> read(std::span<std::uint8_t> buffer);
    // The size of the regular file behind the stream, or nothing (pipe, terminal, device).
    std::optional<std::uint64_t> regular_file_size() const;

private:
    InputStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
    int fd_ = -1;
    bool owned_ = false;
};

// Creates or truncates `path` (its directory must exist) and writes every byte to it.
Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes every byte to standard output, bypassing the C stream buffers (flushed first).
Result<void, OsError> write_standard_output(std::span<const std::uint8_t> bytes);

// Removes one file (never a directory); the error of unlink(2) or DeleteFileW, ENOENT included.
Result<void, OsError> remove_file(const std::filesystem::path& path);

}  // namespace kestrove::platform
