/*
 * Has libuuid generate a random UUID and write it as lower-case text; the buffer's 37th byte is
 * for the terminating null, which the returned string leaves out.
 */
#include "app/platform/uuid.h"

#include <uuid/uuid.h>

#include <array>

namespace kestrove::platform {

std::string random_uuid_v4() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    std::array<char, 37> text{};
    uuid_unparse_lower(uuid, text.data());
    return std::string(text.data(), 36);
}

}  // namespace kestrove::platform
