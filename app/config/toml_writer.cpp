/*
 * Quotes a text for TOML by running it through the shared string escaper with upper-case
 * hexadecimal and DEL escaping switched on.
 */
#include "app/config/toml_writer.h"

#include "app/config/escaped_string.h"

namespace kestrove {

std::string toml_basic_string(std::string_view text) {
    std::string out;
    append_escaped_string(out, text, ControlEscapes{.upper_case_hex = true, .escape_delete = true});
    return out;
}

}  // namespace kestrove
