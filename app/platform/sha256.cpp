#include "app/platform/sha256.h"

namespace kestrove::platform {

Result<Sha256Digest, std::string> sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kestrove::platform
