#pragma once
// International character sets (ESC R): national replacements of a few ASCII characters.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrove::render {

// Sets 0 (U.S.A.) to 17 (Arabia) exist.
inline constexpr std::uint8_t kMaxInternationalCharacterSet = 17;

// The character that set `set` prints for `byte`, or nullopt when the byte keeps its own
// meaning. Set 0 and every set above 17 replace nothing.
std::optional<char32_t> substitute_national_character(std::uint8_t set, std::uint8_t byte);

// The name of a set as the job view shows it ("U.S.A.", "France", ..., "Arabia"), or nullopt
// for a number above 17.
std::optional<std::string_view> international_character_set_name(std::uint8_t set);

}  // namespace kestrove::render
