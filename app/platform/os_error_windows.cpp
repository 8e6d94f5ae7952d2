#include "app/platform/os_error.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

struct ErrnoOf {
    DWORD windows;
    int errno_value;
};

// The C run time's own mapping (its _dosmaperr table), with the pipe codes a closed reader gives.
constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_INVALID_FUNCTION, EINVAL},     {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},       {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},        {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_ACCESS, EINVAL},       {ERROR_INVALID_DATA, EINVAL},
    {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_NOT_SAME_DEVICE, EXDEV},       {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_WRITE_PROTECT, EACCES},        {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},       {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES}, {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},          {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_INVALID_PARAMETER, EINVAL},    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},               {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},     {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK_ON_DEVICE, EACCES},       {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_LOCKED, EACCES},           {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_LOCK_FAILED, EACCES},          {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG}, {ERROR_INVALID_NAME, ENOENT},
    {ERROR_DIRECTORY, ENOTDIR},           {ERROR_BUSY, EBUSY},
    {ERROR_NOT_SUPPORTED, ENOTSUP},       {ERROR_DEV_NOT_EXIST, ENODEV},
    {ERROR_DEVICE_NOT_CONNECTED, ENODEV}, {ERROR_GEN_FAILURE, EIO},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT},       {WAIT_TIMEOUT, ETIMEDOUT},
    {ERROR_OPERATION_ABORTED, ECANCELED}, {ERROR_IO_DEVICE, EIO},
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

}  // namespace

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
