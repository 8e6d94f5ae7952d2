#pragma once
// Narrow/wide element tables of the two-width symbologies.
//   ITF: ISO/IEC 16390 Table 1 (five elements per digit).
//   Code 39: ISO/IEC 16388 Table 1 (nine elements, bar first, three wide).
//   Codabar: ANSI/AIM BC3 Table 1 (seven elements, bar first).
// Bit (elements - 1) is the first element; 1 = wide.
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrove::render::elements {

inline constexpr std::array<std::uint8_t, 10> kItfDigits = {
    0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
    0b10100, 0b01100, 0b00011, 0b10010, 0b01010,
};

inline constexpr std::string_view kCode39Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
inline constexpr std::array<std::uint16_t, 44> kCode39Patterns = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,                              // U-Z
    0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A,                       // - . space $ / + %
    0x094,                                                                 // *
};

inline constexpr std::string_view kCodabarAlphabet = "0123456789-$:/.+ABCD";
inline constexpr std::array<std::uint8_t, 20> kCodabarPatterns = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,  // 0-9
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15,                          // - $ : / . +
    0x1A, 0x29, 0x0B, 0x0E,                                      // A B C D
};

}  // namespace kestrove::render::elements
