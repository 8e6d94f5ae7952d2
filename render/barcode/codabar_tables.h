#pragma once
// Codabar characters, ANSI/AIM BC3 Table 1: seven elements each, bar first;
// bit 6 is the first element, 1 = wide.
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrove::render::codabar {

inline constexpr std::string_view kAlphabet = "0123456789-$:/.+ABCD";
inline constexpr std::array<std::uint8_t, 20> kPatterns = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,  // 0-9
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15,                          // - $ : / . +
    0x1A, 0x29, 0x0B, 0x0E,                                      // A B C D
};

}  // namespace kestrove::render::codabar
