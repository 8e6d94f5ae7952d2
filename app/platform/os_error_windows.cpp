#include "app/platform/os_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

struct ErrnoOf {
    DWORD windows;
    int errno_value;
};

// The errno value that callers test for a Windows code: the C run time's own mapping (its
// _dosmaperr table) with the pipe codes a closed reader gives. Only the five codes of a name
// that is not there are ENOENT: an invalid name ("a<b.bin") or a bad path is a different
// failure, and callers take ENOENT as "not found".
constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_INVALID_FUNCTION, EINVAL},     {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},       {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},        {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_ACCESS, EINVAL},       {ERROR_INVALID_DATA, EINVAL},
    {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_NOT_SAME_DEVICE, EXDEV},       {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_SHARING_VIOLATION, EACCES},    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_BAD_NETPATH, ENOENT},          {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_BAD_NET_NAME, ENOENT},         {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_CANNOT_MAKE, EACCES},          {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},           {ERROR_NO_DATA, EPIPE},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},            {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NEGATIVE_SEEK, EINVAL},        {ERROR_SEEK_ON_DEVICE, EACCES},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},     {ERROR_NOT_LOCKED, EACCES},
    {ERROR_BAD_PATHNAME, EINVAL},         {ERROR_LOCK_FAILED, EACCES},
    {ERROR_ALREADY_EXISTS, EEXIST},       {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_INVALID_NAME, EINVAL},         {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_BUSY, EBUSY},                  {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_DEV_NOT_EXIST, ENODEV},        {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
    {ERROR_GEN_FAILURE, EIO},             {ERROR_SEM_TIMEOUT, ETIMEDOUT},
    {WAIT_TIMEOUT, ETIMEDOUT},            {ERROR_OPERATION_ABORTED, ECANCELED},
    {ERROR_IO_DEVICE, EIO},
};

// The Windows code shown for an errno value that the C run time (or libstdc++ over it) gave:
// the code a Win32 call fails with in that case, so that every "(os error N)" is a Windows code.
constexpr ErrnoOf kWindowsCodeOf[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_ACCESS_DENIED, EPERM},         {ERROR_ACCESS_DENIED, EISDIR},
    {ERROR_FILE_EXISTS, EEXIST},          {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG}, {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_DISK_FULL, ENOSPC},            {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},  {ERROR_TOO_MANY_OPEN_FILES, ENFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},     {ERROR_NO_DATA, EPIPE},
    {ERROR_BUSY, EBUSY},                  {ERROR_IO_DEVICE, EIO},
    {WAIT_TIMEOUT, ETIMEDOUT},            {ERROR_OPERATION_ABORTED, ECANCELED},
    {ERROR_DEV_NOT_EXIST, ENODEV},        {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_WRITE_PROTECT, EROFS},         {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_FILE_TOO_LARGE, EFBIG},        {ERROR_SEEK_ON_DEVICE, ESPIPE},
    {ERROR_POSSIBLE_DEADLOCK, EDEADLK},   {ERROR_LOCK_FAILED, ENOLCK},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},      {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS}, {ERROR_INVALID_PARAMETER, ESRCH},
    {ERROR_DEV_NOT_EXIST, ENXIO},         {ERROR_BAD_ENVIRONMENT, E2BIG},
    {ERROR_WAIT_NO_CHILDREN, ECHILD},     {ERROR_INVALID_ADDRESS, EFAULT},
    {ERROR_INVALID_FUNCTION, ENOTTY},     {ERROR_TOO_MANY_LINKS, EMLINK},
    {ERROR_INVALID_PARAMETER, EDOM},      {ERROR_INSUFFICIENT_BUFFER, ERANGE},
    // The socket values of the C run time's errno.h: the Winsock codes of the same failures.
    {WSAEINTR, EINTR},                    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEWOULDBLOCK, EAGAIN},             {WSAEINPROGRESS, EINPROGRESS},
    {WSAEADDRINUSE, EADDRINUSE},          {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETUNREACH, ENETUNREACH},        {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},          {WSAENOTCONN, ENOTCONN},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
};

std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    // The system's texts end with a line break.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
    if (wide.empty()) return "Windows error " + std::to_string(code);
    return utf16_to_utf8(wide);
}

std::optional<unsigned long> windows_code_of_errno(int errno_value) {
    for (const auto& entry : kWindowsCodeOf)
        if (entry.errno_value == errno_value) return entry.windows;
    return std::nullopt;
}

}  // namespace

OsError OsError::from_errno(int code) {
    if (const auto windows = windows_code_of_errno(code)) return OsError{system_text(*windows), code, static_cast<long>(*windows)};
    return OsError{std::strerror(code), code, std::nullopt};
}

OsError OsError::from_windows_error(unsigned long code) {
    OsError error{system_text(code), std::nullopt, static_cast<long>(code)};
    for (const auto& entry : kErrnoOf) {
        if (entry.windows == code) {
            error.os_code = entry.errno_value;
            break;
        }
    }
    return error;
}

}  // namespace kestrove::platform
