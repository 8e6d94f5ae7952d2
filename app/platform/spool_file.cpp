#include "app/platform/spool_file.h"

#include <system_error>

namespace kestrove::platform {

std::filesystem::path temporary_directory() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (!ec) return folder;
    // The variable names no folder: the system's own.
#ifdef _WIN32
    return std::filesystem::path(L"C:\\Windows\\Temp");
#else
    return std::filesystem::path("/tmp");
#endif
}

}  // namespace kestrove::platform
