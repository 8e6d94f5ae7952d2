#pragma once
// Writing JSON strings and numbers the way the profile format and the profiles command print
// them: only the double quote, the backslash and characters below U+0020 are escaped; every
// other character, non-ASCII included, is written unchanged.
#include <string>
#include <string_view>

namespace kestrove::profiles {

// Appends `text` in double quotes: \" \\ \b \t \n \f \r, \u00xx (lower-case) for the other
// control characters below U+0020.
void append_json_string(std::string& out, std::string_view text);
// Appends `key` as a string and the colon after it.
void append_json_key(std::string& out, std::string_view key);

// The shortest decimal text that reads back as `value`, without exponent; a whole value keeps
// one decimal ("80.0"). Non-finite values have no JSON form and are written as "null".
std::string json_double(double value);

}  // namespace kestrove::profiles
