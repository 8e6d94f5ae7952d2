/*
 * Turns strings, keys and doubles into JSON text; strings and keys are appended to the caller's
 * buffer.
 */
#include "app/features/profiles/json_text.h"

#include "app/config/escaped_string.h"

#include <charconv>
#include <cmath>

namespace kestrove::profiles {

void append_json_string(std::string& out, std::string_view text) { append_escaped_string(out, text, ControlEscapes{}); }

void append_json_key(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out += ':';
}

std::string json_double(double value) {
    if (!std::isfinite(value)) return "null";
    // In fixed notation the largest double takes 309 digits and the tiniest under 330 characters,
    // so 400 fits every finite value.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "null";
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace kestrove::profiles
