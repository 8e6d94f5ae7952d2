/*
 * Reads the host name into a fixed buffer.
 */
#include "app/platform/host_name.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace kestrove::platform {

std::optional<std::string> own_host_name() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    // The last byte is kept from gethostname and stays zero, so the text ends inside the buffer.
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name.data());
}

}  // namespace kestrove::platform
