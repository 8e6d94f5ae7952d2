/*
 * Implements the byte streams over C run-time descriptors, while reading and sizing go to the
 * Windows handle beneath them. Opening yields a descriptor that the InputStream owns and closes;
 * each read or size query looks its handle up again. Writing a whole file opens, writes and closes
 * within one call.
 */
#include "app/platform/byte_streams.h"

#include <io.h>

#include <algorithm>

#include <limits>
#include <string_view>

#include "app/platform/file_io.h"
#include "app/platform/win32_file_windows.h"

namespace kestrove::platform {

Result<InputStream, OsError> InputStream::open_file(const std::filesystem::path& path) {
    auto fd = KESTROVE_TRY(win32::open_descriptor(path, GENERIC_READ, OPEN_EXISTING));
    return InputStream(fd, true);
}

InputStream::~InputStream() {
    if (owned_ && fd_ >= 0) ::_close(fd_);
}

// One call asks for at most 4294967295 bytes, the largest DWORD, and may return fewer than asked,
// so callers read on until they get 0.
Result<std::size_t, OsError> InputStream::read(std::span<std::uint8_t> buffer) {
    const HANDLE handle = win32::handle_of(fd_);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(OsError::from_windows_error(ERROR_INVALID_HANDLE));
    // ReadFile on the handle itself: the C run time's text mode would turn CR LF into LF.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (::ReadFile(handle, buffer.data(), wanted, &got, nullptr)) return static_cast<std::size_t>(got);
    const DWORD code = ::GetLastError();
    // A pipe whose writer has closed is at its end.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return Unexpected(OsError::from_windows_error(code));
}

std::optional<std::uint64_t> InputStream::regular_file_size() const {
    // The file type is checked before the size is asked for, so a pipe or console gives nullopt.
    const HANDLE handle = win32::handle_of(fd_);
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !win32::is_regular_file(handle) || !::GetFileSizeEx(handle, &size) ||
        size.QuadPart < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // CREATE_ALWAYS empties an existing file at once, so its old content is gone even if the write
    // then fails.
    const int fd = KESTROVE_TRY(win32::open_descriptor(path, GENERIC_WRITE, CREATE_ALWAYS));
    auto written = write_all_to(fd, bytes);
    // Closed before either result is looked at, so a failed write does not leak the descriptor;
    // the write's error takes precedence over the close's.
    const int closed = ::_close(fd);
    if (!written) return written;
    if (closed != 0) return Unexpected(OsError::from_errno(errno));
    return {};
}

Result<void, OsError> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) return Unexpected(win32::last_error());
    return {};
}

}  // namespace kestrove::platform
