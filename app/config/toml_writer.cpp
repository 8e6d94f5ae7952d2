#include "app/config/toml_writer.h"

#include <fmt/format.h>

namespace kestrove {

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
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
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrove
