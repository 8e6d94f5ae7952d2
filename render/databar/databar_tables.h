#pragma once
// GS1 DataBar tables, ISO/IEC 24724:
//   character groups of Omnidirectional (Tables 3 and 4), Limited (Table 6) and
//   Expanded (Table 14); the finder patterns of Omnidirectional (Table 5) and
//   Expanded (Table 15); the Expanded finder sequences (Table 16). The checksum
//   weights are the standard's powers of 3 modulo 79, 89 and 211.
#include <array>
#include <cstdint>

namespace kestrove::render::databar {

struct CharacterGroup {
    std::uint16_t g_sum;          // first character value of the group
    std::uint8_t odd_modules;
    std::uint8_t even_modules;
    std::uint8_t odd_widest;
    std::uint8_t even_widest;
    std::uint16_t t_odd;          // number of odd subsets
    std::uint16_t t_even;         // number of even subsets
    bool even_major;              // value = v_even * t_odd + v_odd (inside characters)
};

struct LimitedGroup {
    std::uint32_t g_sum;
    std::uint8_t odd_modules;
    std::uint8_t even_modules;
    std::uint8_t odd_widest;
    std::uint8_t even_widest;
    std::uint32_t t_even;
};

inline constexpr std::array<CharacterGroup, 5> kOutsideGroups = {{
    {0, 12, 4, 8, 1, 161, 1, false},
    {161, 10, 6, 6, 3, 80, 10, false},
    {961, 8, 8, 4, 5, 31, 34, false},
    {2015, 6, 10, 3, 6, 10, 70, false},
    {2715, 4, 12, 1, 8, 1, 126, false},
}};

inline constexpr std::array<CharacterGroup, 4> kInsideGroups = {{
    {0, 5, 10, 2, 7, 4, 84, true},
    {336, 7, 8, 4, 5, 20, 35, true},
    {1036, 9, 6, 6, 3, 48, 10, true},
    {1516, 11, 4, 8, 1, 81, 1, true},
}};

inline constexpr std::array<LimitedGroup, 7> kLimitedGroups = {{
    {0, 17, 9, 6, 3, 28},
    {183064, 13, 13, 5, 4, 728},
    {820064, 9, 17, 3, 6, 6454},
    {1000776, 15, 11, 5, 4, 203},
    {1491021, 11, 15, 4, 5, 2408},
    {1979845, 19, 7, 8, 1, 1},
    {1996939, 7, 19, 1, 8, 16632},
}};

inline constexpr std::array<CharacterGroup, 5> kExpandedGroups = {{
    {0, 12, 5, 7, 2, 87, 4, false},
    {348, 10, 7, 5, 4, 52, 20, false},
    {1388, 8, 9, 4, 5, 30, 52, false},
    {2948, 6, 11, 3, 6, 10, 104, false},
    {3988, 4, 13, 1, 8, 1, 204, false},
}};

// Omnidirectional finder patterns, five elements each (15 modules), values 0 to 8.
inline constexpr std::array<std::array<std::uint8_t, 5>, 9> kOmniFinders = {{
    {3, 8, 2, 1, 1}, {3, 5, 5, 1, 1}, {3, 3, 7, 1, 1}, {3, 1, 9, 1, 1}, {2, 7, 4, 1, 1},
    {2, 5, 6, 1, 1}, {2, 3, 8, 1, 1}, {1, 5, 7, 1, 1}, {1, 3, 9, 1, 1},
}};

// Expanded finder patterns A1, B1, ..., F1; A2 to F2 are their mirror images.
inline constexpr std::array<std::array<std::uint8_t, 5>, 6> kExpandedFinders = {{
    {1, 8, 4, 1, 1}, {3, 6, 4, 1, 1}, {3, 4, 6, 1, 1}, {3, 2, 8, 1, 1}, {2, 6, 5, 1, 1}, {2, 2, 9, 1, 1},
}};

// Finder sequences by number of finders (2 to 11); entries: 1 = A1, 2 = A2,
// 3 = B1, ..., 12 = F2.
inline constexpr std::array<std::array<std::uint8_t, 11>, 10> kExpandedFinderSequences = {{
    {1, 2},
    {1, 4, 3},
    {1, 6, 3, 8},
    {1, 10, 3, 8, 5},
    {1, 10, 3, 8, 7, 12},
    {1, 10, 3, 8, 9, 12, 11},
    {1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 10, 9},
    {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
    {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11},
}};

constexpr std::uint32_t power_of_3_mod(unsigned exponent, std::uint32_t modulus) {
    std::uint32_t value = 1;
    for (unsigned i = 0; i < exponent; ++i) value = value * 3 % modulus;
    return value;
}

template <std::size_t N>
constexpr std::array<std::uint16_t, N> powers_of_3(std::uint32_t modulus) {
    std::array<std::uint16_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint16_t>(power_of_3_mod(static_cast<unsigned>(i), modulus));
    return out;
}

// Omnidirectional: 32 weights, eight per character (left outside, left inside,
// right outside, right inside), element by element.
inline constexpr auto kOmniWeights = powers_of_3<32>(79);
// Limited: 28 weights, 14 per character (left, right).
inline constexpr auto kLimitedWeights = powers_of_3<28>(89);
// Expanded: 23 rows of eight; row 2 x (finder - 1) - 1 for the character left of a
// finder, 2 x (finder - 1) for the one right of it (the check character has none).
inline constexpr auto kExpandedWeights = powers_of_3<184>(211);

}  // namespace kestrove::render::databar
