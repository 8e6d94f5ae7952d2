#include "app/core/terminal_text.h"

#include "app/platform/utf8_text.h"
#include "app/core/text_forms.h"

#include <fmt/format.h>

namespace kestrove {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Each character of `text`; a byte that starts none stands as U+FFFD.
template <class F>
void for_each_char(std::string_view text, F f) {
    for_each_utf8(text, [&](char32_t c, std::string_view) { f(c); }, [&](unsigned char) { f(kReplacement); });
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// TAB, LF, CR and ESC as "\t", "\n", "\r" and "\x1b"; every other control character (below
// 32, DEL and the C1 controls 128 to 159) as "\x" and two lower-case hex digits; a bidirectional
// control as "\u{hex}", as quoted_form writes it; everything else unchanged. Invalid UTF-8
// becomes U+FFFD.
std::string escape_terminal_char(char32_t c) {
    switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case 0x1B: return "\\x1b";
    default: break;
    }
    if (is_control(c)) return fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    if (is_bidi_control(c)) return unicode_escape(c);
    std::string out;
    append_utf8_code_point(out, c);
    return out;
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) { out += escape_terminal_char(c); });
    return out;
}

std::string blank_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) {
        if (is_control(c) || is_bidi_control(c))
            out += ' ';
        else
            append_utf8_code_point(out, c);
    });
    return out;
}

std::string unicode_escape(char32_t c) { return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c)); }

void append_escape_default(std::string& out, char32_t c) {
    if (const auto escape = short_escape(kJobViewShortEscapes, c))
        out += *escape;
    else if (c >= 0x20 && c <= 0x7E)
        out += static_cast<char>(c);
    else
        out += unicode_escape(c);
}

std::string escape_default_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) { append_escape_default(out, c); });
    return out;
}

}  // namespace kestrove
