#pragma once
// EAN/UPC symbol character tables, ISO/IEC 15420 Table 1 (number sets A, B, C)
// and Tables 3 and 5 (EAN-13 leading-digit parity, UPC-E number system 0 parity).
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrove::render::ean_upc {

// Seven modules per digit, most significant bit = leftmost module, 1 = bar.
inline constexpr std::array<std::uint8_t, 10> kSetA = {
    0b0001101, 0b0011001, 0b0010011, 0b0111101, 0b0100011,
    0b0110001, 0b0101111, 0b0111011, 0b0110111, 0b0001011,
};
// Set C is set A with bars and spaces exchanged, set B is set C read right to left.
inline constexpr std::array<std::uint8_t, 10> kSetC = [] {
    std::array<std::uint8_t, 10> set{};
    for (std::size_t d = 0; d < set.size(); ++d) set[d] = static_cast<std::uint8_t>(~kSetA[d] & 0x7F);
    return set;
}();
inline constexpr std::array<std::uint8_t, 10> kSetB = [] {
    std::array<std::uint8_t, 10> set{};
    for (std::size_t d = 0; d < set.size(); ++d)
        for (int bit = 0; bit < 7; ++bit) set[d] |= static_cast<std::uint8_t>(((kSetC[d] >> bit) & 1u) << (6 - bit));
    return set;
}();
static_assert(kSetB[0] == 0b0100111 && kSetB[9] == 0b0010111 && kSetC[0] == 0b1110010 && kSetC[9] == 0b1110100);

// Bit 5 = first of the six digits; 1 = set B, 0 = set A.
inline constexpr std::array<std::uint8_t, 10> kEan13Parity = {
    0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
    0b011001, 0b011100, 0b010101, 0b010110, 0b011010,
};
// Number system 0, indexed by the check digit; 1 = set B, 0 = set A.
inline constexpr std::array<std::uint8_t, 10> kUpcEParity = {
    0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
    0b100110, 0b100011, 0b101010, 0b101001, 0b100101,
};

}  // namespace kestrove::render::ean_upc
