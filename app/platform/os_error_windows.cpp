#include "app/platform/os_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

// Which way a pair of codes maps: a Windows code to the errno value callers test for, an errno
// value to the Windows code shown for it, or both.
enum class Way : unsigned char { both, to_errno, to_windows };
constexpr Way kToErrno = Way::to_errno;
constexpr Way kToWindows = Way::to_windows;

struct CodePair {
    DWORD windows;
    int errno_value;
    Way way = Way::both;
};

// Each Windows code maps to at most one errno value, and each errno value to at most one Windows
// code. To errno: the C run time's own mapping (its _dosmaperr table) with the pipe codes a closed
// reader gives; only the five codes of a name that is not there are ENOENT: an invalid name
// ("a<b.bin") or a bad path is a different failure, and callers take ENOENT as "not found". To
// Windows: for an errno value that the C run time (or libstdc++ over it) gave, the code a Win32
// call fails with in that case, so that every "(os error N)" is a Windows code.
constexpr CodePair kCodePairs[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_BUSY, EBUSY},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_DEV_NOT_EXIST, ENODEV},
    {WAIT_TIMEOUT, ETIMEDOUT},
    {ERROR_OPERATION_ABORTED, ECANCELED},
    {ERROR_IO_DEVICE, EIO},
    {ERROR_INVALID_FUNCTION, EINVAL, kToErrno},
    {ERROR_PATH_NOT_FOUND, ENOENT, kToErrno},
    {ERROR_OUTOFMEMORY, ENOMEM, kToErrno},
    {ERROR_INVALID_ACCESS, EINVAL, kToErrno},
    {ERROR_INVALID_DATA, EINVAL, kToErrno},
    {ERROR_INVALID_DRIVE, ENOENT, kToErrno},
    {ERROR_CURRENT_DIRECTORY, EACCES, kToErrno},
    {ERROR_SHARING_VIOLATION, EACCES, kToErrno},
    {ERROR_LOCK_VIOLATION, EACCES, kToErrno},
    {ERROR_BAD_NETPATH, ENOENT, kToErrno},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES, kToErrno},
    {ERROR_BAD_NET_NAME, ENOENT, kToErrno},
    {ERROR_CANNOT_MAKE, EACCES, kToErrno},
    {ERROR_BROKEN_PIPE, EPIPE, kToErrno},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE, kToErrno},
    {ERROR_HANDLE_DISK_FULL, ENOSPC, kToErrno},
    {ERROR_NEGATIVE_SEEK, EINVAL, kToErrno},
    {ERROR_SEEK_ON_DEVICE, EACCES, kToErrno},
    {ERROR_NOT_LOCKED, EACCES, kToErrno},
    {ERROR_BAD_PATHNAME, EINVAL, kToErrno},
    {ERROR_LOCK_FAILED, EACCES, kToErrno},
    {ERROR_ALREADY_EXISTS, EEXIST, kToErrno},
    {ERROR_INVALID_NAME, EINVAL, kToErrno},
    {ERROR_DEVICE_NOT_CONNECTED, ENODEV, kToErrno},
    {ERROR_GEN_FAILURE, EIO, kToErrno},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT, kToErrno},
    {ERROR_ACCESS_DENIED, EPERM, kToWindows},
    {ERROR_ACCESS_DENIED, EISDIR, kToWindows},
    {ERROR_TOO_MANY_OPEN_FILES, ENFILE, kToWindows},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP, kToWindows},
    {ERROR_FILE_TOO_LARGE, EFBIG, kToWindows},
    {ERROR_SEEK_ON_DEVICE, ESPIPE, kToWindows},
    {ERROR_POSSIBLE_DEADLOCK, EDEADLK, kToWindows},
    {ERROR_LOCK_FAILED, ENOLCK, kToWindows},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC, kToWindows},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ, kToWindows},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS, kToWindows},
    {ERROR_INVALID_PARAMETER, ESRCH, kToWindows},
    {ERROR_DEV_NOT_EXIST, ENXIO, kToWindows},
    {ERROR_BAD_ENVIRONMENT, E2BIG, kToWindows},
    {ERROR_WAIT_NO_CHILDREN, ECHILD, kToWindows},
    {ERROR_INVALID_ADDRESS, EFAULT, kToWindows},
    {ERROR_INVALID_FUNCTION, ENOTTY, kToWindows},
    {ERROR_TOO_MANY_LINKS, EMLINK, kToWindows},
    {ERROR_INVALID_PARAMETER, EDOM, kToWindows},
    {ERROR_INSUFFICIENT_BUFFER, ERANGE, kToWindows},
    // The socket values of the C run time's errno.h: the Winsock codes of the same failures.
    {WSAEINTR, EINTR, kToWindows},
    {WSAEWOULDBLOCK, EWOULDBLOCK, kToWindows},
    {WSAEWOULDBLOCK, EAGAIN, kToWindows},
    {WSAEINPROGRESS, EINPROGRESS, kToWindows},
    {WSAEADDRINUSE, EADDRINUSE, kToWindows},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, kToWindows},
    {WSAENETUNREACH, ENETUNREACH, kToWindows},
    {WSAECONNABORTED, ECONNABORTED, kToWindows},
    {WSAECONNRESET, ECONNRESET, kToWindows},
    {WSAENOTCONN, ENOTCONN, kToWindows},
    {WSAECONNREFUSED, ECONNREFUSED, kToWindows},
    {WSAEHOSTUNREACH, EHOSTUNREACH, kToWindows},
};

// No code maps two ways in the same direction, so the order of the rows does not matter.
constexpr bool one_mapping_each_way() {
    for (const CodePair& a : kCodePairs) {
        for (const CodePair& b : kCodePairs) {
            if (a.way != Way::to_windows && b.way != Way::to_windows && a.windows == b.windows &&
                a.errno_value != b.errno_value)
                return false;
            if (a.way != Way::to_errno && b.way != Way::to_errno && a.errno_value == b.errno_value &&
                a.windows != b.windows)
                return false;
        }
    }
    return true;
}
static_assert(one_mapping_each_way());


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
    for (const auto& pair : kCodePairs)
        if (pair.way != Way::to_errno && pair.errno_value == errno_value) return pair.windows;
    return std::nullopt;
}

}  // namespace

OsError OsError::from_errno(int code) {
    if (const auto windows = windows_code_of_errno(code)) return OsError{system_text(*windows), code, static_cast<long>(*windows)};
    return OsError{std::strerror(code), code, std::nullopt};
}

OsError OsError::from_windows_error(unsigned long code) {
    OsError error{system_text(code), std::nullopt, static_cast<long>(code)};
    for (const auto& pair : kCodePairs) {
        if (pair.way != Way::to_windows && pair.windows == code) {
            error.os_code = pair.errno_value;
            break;
        }
    }
    return error;
}

}  // namespace kestrove::platform
