/*
 * Views text as raw bytes for the span overload of sha256, which each platform implements, and
 * spells the resulting digest in hexadecimal.
 */
#include "app/platform/sha256.h"

namespace kestrove::platform {

Result<Sha256Digest, std::string> sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string, std::string> sha256_hex(std::string_view bytes) {
    auto digest = sha256(bytes);
    if (!digest) return Unexpected(std::move(digest).error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest->size() * 2);
    for (std::uint8_t byte : *digest) {
        // High nibble first, leading zero kept: 0x0F becomes "0f".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

}  // namespace kestrove::platform
