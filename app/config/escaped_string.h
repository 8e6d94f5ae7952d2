#pragma once
// The double-quoted string JSON and TOML basic strings share, for the program's writers of both.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove {

// How the two forms differ: the case of the \uXXXX digits, and whether DEL is escaped too.
struct ControlEscapes {
    bool upper_case_hex = false;
    bool escape_delete = false;
};

// Appends `text` in double quotes: the short escapes for " \ \b \t \n \f \r, \uXXXX for every
// other control character below 0x20 (and DEL where asked). Other bytes are kept.
void append_escaped_string(std::string& out, std::string_view text, ControlEscapes escapes);

}  // namespace kestrove
