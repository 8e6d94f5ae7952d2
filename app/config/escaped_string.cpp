#include "app/config/escaped_string.h"

#include <fmt/format.h>

namespace kestrove {

void append_escaped_string(std::string& out, std::string_view text, ControlEscapes escapes) {
    out += '"';
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || (c == 0x7F && escapes.escape_delete))
                out += escapes.upper_case_hex ? fmt::format("\\u{:04X}", c) : fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace kestrove
