#include "app/platform/os_error.h"

#include <cstring>

namespace kestrove::platform {

OsError OsError::from_errno(int code) { return OsError{std::strerror(code), code}; }

OsError OsError::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return from_errno(ec.value());
    return OsError{ec.message(), std::nullopt};
}

OsError OsError::other(std::string description) { return OsError{std::move(description), std::nullopt}; }

}  // namespace kestrove::platform
