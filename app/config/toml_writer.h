#pragma once
// What the program's TOML writers share ("printers.toml", "telemetry.toml").
#include <string>
#include <string_view>

namespace kestrove {

// A TOML basic string: double quotes, the short escapes for " \ \b \t \n \f \r, and \uXXXX
// (upper-case hexadecimal) for every other control character and DEL. Other bytes are kept.
std::string toml_basic_string(std::string_view text);

}  // namespace kestrove
