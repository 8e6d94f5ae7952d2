/*
 * Rewrites text so that control characters do not reach the terminal raw: escaped, blanked to a
 * space, or turned into an ASCII-only escaped form. The three text functions share one UTF-8 walk
 * that hands them code points, and malformed bytes reach them as U+FFFD. They keep no state
 * between calls.
 */
#include "app/terminal_text.h"

#include "app/terminal_text_utf8.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace kestrove {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Steps over a malformed byte alone, so a cut-off sequence E2 82 yields two replacements and the
// walk always advances.
template <class F>
void for_each_char(std::string_view text, F f) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            f(kReplacement);
            ++p;
            --left;
            continue;
        }
        f(static_cast<char32_t>(cp));
        p += n;
        left -= n;
    }
}

// DEL and 0x80 to 0x9F count too: U+009B alone can open a terminal control sequence.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::string escape_terminal_char(char32_t c) {
    switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case 0x1B: return "\\x1b";
    default: break;
    }
    // U+0007 becomes \x07, zero-padded to two digits.
    if (is_control(c)) return fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    std::string out;
    append_utf8_code_point(out, c);
    return out;
}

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
        if (is_control(c))
            out += ' ';
        else
            append_utf8_code_point(out, c);
    });
    return out;
}

std::string escape_default_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c) {
        switch (c) {
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\'': out += "\\'"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
        }
        if (c >= 0x20 && c <= 0x7E)
            out += static_cast<char>(c);
        else
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    });
    return out;
}

}  // namespace kestrove
