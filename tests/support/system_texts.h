#pragma once
// What differs between the systems in the texts the program shows, for expectations that hold
// on both.
#include <cstring>
#include <string>
#include <system_error>

namespace kestrove::testing {

// The system's own description of a missing file, as the program shows it in an I/O cause.
inline std::string file_not_found_text() {
#ifdef _WIN32
    // Windows' text ends in a full stop, which the C++ library drops from it.
    return std::system_category().message(2) + ".";
#else
    return "No such file or directory";
#endif
}

// An OS error as the program shows it in a cause: the system's text and its number, `posix_text`
// and `posix_code` on POSIX, the text of `windows_code` on Windows (ending in a full stop there).
inline std::string os_error_cause([[maybe_unused]] const std::string& posix_text, [[maybe_unused]] int posix_code,
                                  [[maybe_unused]] unsigned long windows_code) {
#ifdef _WIN32
    return std::system_category().message(static_cast<int>(windows_code)) + ". (os error " +
           std::to_string(windows_code) + ")";
#else
    return posix_text + " (os error " + std::to_string(posix_code) + ")";
#endif
}

// An errno value as the program shows it in an I/O cause: the system's text and number. On
// Windows, whose C run-time errno values are no system numbers, those of `windows_code`, the
// Windows code of the same failure.
inline std::string errno_cause(int errno_value, unsigned long windows_code) {
    return os_error_cause(std::strerror(errno_value), errno_value, windows_code);
}

// The cause shown when a file is made in a directory that does not exist: Windows tells the
// missing path apart from a missing file.
inline std::string missing_directory_cause() { return os_error_cause("No such file or directory", 2, 3); }

// The cause shown when a directory is opened to be written as a file: Windows denies access.
inline std::string directory_written_as_file_cause() { return os_error_cause("Is a directory", 21, 5); }

// The cause shown when a directory is made where a regular file is: Linux says "not a
// directory", Windows that the name is taken (ERROR_ALREADY_EXISTS).
inline std::string directory_over_a_file_cause() { return os_error_cause("Not a directory", 20, 183); }

// A refused connection as the program shows its OS error (WSAECONNREFUSED on Windows).
inline std::string connection_refused_text() { return os_error_cause("Connection refused", 111, 10061); }

// A write to a pipe whose reader is gone, as the program shows its OS error. Windows reports it
// as ERROR_NO_DATA, which the C run time would have made EINVAL.
inline std::string broken_pipe_cause() { return os_error_cause("Broken pipe", 32, 232); }

// The `os` of the usage events a build sends: the system it is built for.
inline const std::string kUsageEventOs =
#ifdef _WIN32
    "windows";
#else
    "linux";
#endif

// A path through a regular file: POSIX reports ENOTDIR, Windows "path not found".
inline constexpr bool kPathThroughAFileIsNotFound =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Windows makes symbolic links only with a privilege (or in developer mode); POSIX always.
inline constexpr bool kSymbolicLinksMayBeRefused = kPathThroughAFileIsNotFound;

// POSIX environment values are bytes, Windows' are UTF-16: one that is not UTF-8 exists on POSIX only.
inline constexpr bool kEnvironmentHoldsBytes = !kPathThroughAFileIsNotFound;

// A path as the program quotes it in a message: backslashes and quotes escaped.
inline std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace kestrove::testing
