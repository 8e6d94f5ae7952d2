#pragma once
// GS1 DataBar Omnidirectional, Truncated and Limited (ISO/IEC 24724), single row.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/barcode/linear_symbol.h"
#include "render/databar/databar_tables.h"

namespace kestrove::render {

// Which half of a character gets the width function's "no narrow" flag (may
// have no single-module element); the other half must have one.
enum class NoNarrowHalf : std::uint8_t { Odd, Even };

// The 8 widths of a 4 + 4 element character, odd and even elements interleaved
// (odd first); `value` is the character value (g_sum included).
std::array<std::uint8_t, 8> databar_character_widths(std::uint32_t value, const databar::CharacterGroup& group,
                                                     NoNarrowHalf no_narrow);

// The 14 widths (26 modules) of a Limited character, value 0 to 2013570.
std::array<std::uint8_t, 14> databar_limited_character_widths(std::uint32_t value);

// Element widths in modules, space first, of the 96-module symbol of 13 digit
// characters; nothing when the digits are not 13 decimal digits.
std::optional<std::vector<std::uint8_t>> encode_databar_omnidirectional_modules(std::span<const std::uint8_t> digits);

// The 79-module Limited symbol; nothing above 1999999999999.
std::optional<std::vector<std::uint8_t>> encode_databar_limited_modules(std::span<const std::uint8_t> digits);

using DataBarModuleEncoder = std::optional<std::vector<std::uint8_t>> (*)(std::span<const std::uint8_t>);

// Front end of GS k m = 75, 76, 77. Reasons: 0 not exactly 13 bytes, 1 not digits
// only, 2 the module encoder refused. HRI "(01)" + 13 digits + check digit.
EncodeResult encode_gs1_databar(std::span<const std::uint8_t> data, std::uint8_t min_height_modules,
                                DataBarModuleEncoder encoder);

}  // namespace kestrove::render
