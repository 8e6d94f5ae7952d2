#pragma once
// SHA-256 (FIPS 180-4) from the system's cryptography library.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/result.h"

namespace kestrove::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`, or "SHA-256 is unavailable" when the library cannot compute it.
// Safe to call from any thread.
Result<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> bytes);
Result<Sha256Digest, std::string> sha256(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits, most significant first.
Result<std::string, std::string> sha256_hex(std::string_view bytes);

}  // namespace kestrove::platform
