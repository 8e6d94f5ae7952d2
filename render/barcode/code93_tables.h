#pragma once
// Code 93 symbol characters, ANSI/AIM BC5 Table 1: nine modules each, most
// significant bit = leftmost module, 1 = bar. Values 43 to 46 are the shift
// characters ($), (%), (/), (+); kStartStop is the start and stop character.
#include <array>
#include <cstdint>

namespace kestrove::render::code93 {

inline constexpr std::array<std::uint16_t, 47> kPatterns = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A,  // 0-9
    0x1A8, 0x1A4, 0x1A2, 0x194, 0x192, 0x18A, 0x168, 0x164, 0x162, 0x134,  // A-J
    0x11A, 0x158, 0x14C, 0x146, 0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6,  // K-T
    0x196, 0x19A, 0x16C, 0x166, 0x136, 0x13A,                              // U-Z
    0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE,                       // - . space $ / + %
    0x126, 0x1DA, 0x1D6, 0x132,                                            // ($) (%) (/) (+)
};
inline constexpr std::uint16_t kStartStop = 0x15E;

inline constexpr std::uint8_t kShiftDollar = 43;
inline constexpr std::uint8_t kShiftPercent = 44;
inline constexpr std::uint8_t kShiftSlash = 45;
inline constexpr std::uint8_t kShiftPlus = 46;

}  // namespace kestrove::render::code93
