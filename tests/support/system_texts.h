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

// An errno value as the program shows it in an I/O cause: the system's text and number. On
// Windows, whose C run-time errno values are no system numbers, those of `windows_code`, the
// Windows code of the same failure.
inline std::string errno_cause([[maybe_unused]] int errno_value, [[maybe_unused]] unsigned long windows_code) {
#ifdef _WIN32
    return std::system_category().message(static_cast<int>(windows_code)) + ". (os error " +
           std::to_string(windows_code) + ")";
#else
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
#endif
}

// The cause shown when a file is made in a directory that does not exist: Windows tells the
// missing path apart from a missing file.
inline std::string missing_directory_cause() {
#ifdef _WIN32
    return std::system_category().message(3) + ". (os error 3)";
#else
    return "No such file or directory (os error 2)";
#endif
}

// The cause shown when a directory is opened to be written as a file: Windows denies access.
inline std::string directory_written_as_file_cause() {
#ifdef _WIN32
    return std::system_category().message(5) + ". (os error 5)";
#else
    return "Is a directory (os error 21)";
#endif
}

// The cause shown when a directory is made where a regular file is: Linux says "not a
// directory", Windows that the name is taken.
inline std::string directory_over_a_file_cause() {
#ifdef _WIN32
    return std::system_category().message(183) + ". (os error 183)";  // ERROR_ALREADY_EXISTS
#else
    return "Not a directory (os error 20)";
#endif
}

// A refused connection as the program shows its OS error: the system's text and code.
inline std::string connection_refused_text() {
#ifdef _WIN32
    return std::system_category().message(10061) + ". (os error 10061)";  // WSAECONNREFUSED
#else
    return "Connection refused (os error 111)";
#endif
}

// A write to a pipe whose reader is gone, as the program shows its OS error. Windows reports it
// as ERROR_NO_DATA, which the C run time would have made EINVAL.
inline std::string broken_pipe_cause() {
#ifdef _WIN32
    return std::system_category().message(232) + ". (os error 232)";
#else
    return "Broken pipe (os error 32)";
#endif
}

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
