#pragma once
// Command parameters give their 16-bit values low byte first (nL nH).
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrove::render {

inline std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace kestrove::render
