#pragma once
// The platform's report of a failed system call or stream: the system's description and,
// for an operating-system error, its errno value. The application shows it as its I/O cause.
#include <optional>
#include <string>
#include <system_error>

namespace kestrove::platform {

struct OsError {
    std::string description;
    std::optional<int> os_code;
    // The system's own number where it is not the errno value (a Windows error code): the
    // number the message shows. Nothing on Linux.
    std::optional<long> system_code;

    // The errno value with the system's text for it. On Windows, where the C run time's errno
    // values are no system numbers, the text and number shown are those of the Windows code
    // that a Win32 call fails with in that case (ENOTDIR: ERROR_DIRECTORY).
    static OsError from_errno(int code);
    // A system or generic category code is an errno value (on Windows a system category code is
    // a Windows error code, mapped as from_windows_error does); any other keeps only its text.
    static OsError from_error_code(const std::error_code& ec);
    // A failure that is not an operating-system error.
    static OsError other(std::string description);
#ifdef _WIN32
    // A Windows error code (GetLastError) as the errno value that callers test (ENOENT,
    // EACCES, EEXIST, EPIPE, ...), with the system's own text and number for the Windows code.
    static OsError from_windows_error(unsigned long code);
#endif
};

}  // namespace kestrove::platform
