/*
 * Quotes text in one pass over its bytes, trying the short escapes before the numeric form.
 */
#include "app/config/escaped_string.h"

#include "app/core/text_forms.h"

#include <fmt/format.h>

namespace kestrove {

void append_escaped_string(std::string& out, std::string_view text, ControlEscapes escapes) {
    out += '"';
    // Unsigned, because a UTF-8 byte such as 0xC3 would be negative as a signed char and pass the
    // `< 0x20` test.
    for (const unsigned char c : text) {
        if (const auto escape = short_escape(kJsonShortEscapes, c))
            out += *escape;
        else if (c < 0x20 || (c == 0x7F && escapes.escape_delete))
            out += escapes.upper_case_hex ? fmt::format("\\u{:04X}", c) : fmt::format("\\u{:04x}", c);
        else
            out += static_cast<char>(c);
    }
    out += '"';
}

}  // namespace kestrove
