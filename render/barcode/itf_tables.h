#pragma once
// Interleaved 2 of 5 digit patterns, ISO/IEC 16390 Table 1: five elements per
// digit, bit 4 the first element; 1 = wide.
#include <array>
#include <cstdint>

namespace kestrove::render::itf {

inline constexpr std::array<std::uint8_t, 10> kDigits = {
    0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
    0b10100, 0b01100, 0b00011, 0b10010, 0b01010,
};

}  // namespace kestrove::render::itf
