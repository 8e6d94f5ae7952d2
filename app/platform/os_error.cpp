#include "app/platform/os_error.h"

#include <cstring>

namespace kestrove::platform {

#ifndef _WIN32
OsError OsError::from_errno(int code) { return OsError{std::strerror(code), code, std::nullopt}; }
#endif

OsError OsError::from_error_code(const std::error_code& ec) {
#ifdef _WIN32
    // There the system category holds Windows error codes, the generic one errno values.
    if (ec.category() == std::system_category()) return from_windows_error(static_cast<unsigned long>(ec.value()));
#endif
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return from_errno(ec.value());
    return OsError{ec.message(), std::nullopt, std::nullopt};
}

OsError OsError::other(std::string description) { return OsError{std::move(description), std::nullopt, std::nullopt}; }

}  // namespace kestrove::platform
