#pragma once
// Full Unicode lower-casing, as the profile filters and choice lists compare texts.
#include <string>
#include <string_view>

namespace kestrove {

// Full Unicode lower-casing of both, then a byte substring test; an empty needle always matches.
bool contains_ignore_case(std::string_view text, std::string_view needle);
// Full Unicode lower-casing (invalid UTF-8 bytes are kept as they are).
std::string lowercase(std::string_view text);

}  // namespace kestrove
