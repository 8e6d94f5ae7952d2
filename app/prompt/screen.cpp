#include "app/prompt/screen.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace kestrove::prompt {

std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
    utf8proc_int32_t cp = 0;
    const auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (used <= 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(used);
    return cp;
}

std::string sanitize_line(std::string_view text, std::size_t columns) {
    std::string out;
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        utf8proc_int32_t cp = next_code_point(text, next);
        const auto category = utf8proc_category(cp);
        if (category == UTF8PROC_CATEGORY_CC || cp == 0x2028 || cp == 0x2029) cp = 0xFFFD;
        const int w = utf8proc_charwidth(cp);
        const std::size_t char_width = w < 0 ? 0 : static_cast<std::size_t>(w);
        if (width + char_width > columns) break;
        width += char_width;
        utf8proc_uint8_t buffer[4];
        const auto n = utf8proc_encode_char(cp, buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        pos = next;
    }
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const int w = utf8proc_charwidth(next_code_point(text, pos));
        if (w > 0) width += static_cast<std::size_t>(w);
    }
    return width;
}

std::string title_prefix(std::string_view title, std::size_t columns, std::size_t& plain_width) {
    const std::string shown = sanitize_line(title, columns > 4 ? columns - 4 : 0);
    plain_width = 2 + display_width(shown) + 1;
    return fmt::format("{}?{} {}{}{} ", kStyleMark, kStyleReset, kStyleTitle, shown, kStyleReset);
}

PromptResult<void> Screen::write(const std::string& text) {
    auto written = terminal_.write(text);
    if (!written) return Unexpected(PromptError::io(written.error()));
    return {};
}

std::string Screen::clear_sequence() const {
    // Back to the first row of the drawing, then clear to the end of the screen.
    std::string out = "\r";
    if (drawn_ && cursor_row_ > 0) out += fmt::format("\x1b[{}A", cursor_row_);
    out += "\x1b[J";
    return out;
}

PromptResult<void> Screen::draw(const std::vector<std::string>& lines, int cursor_line,
                                std::size_t cursor_column) {
    std::string out = clear_sequence();
    out += cursor_line < 0 ? "\x1b[?25l" : "\x1b[?25h";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    std::size_t row = lines.empty() ? 0 : lines.size() - 1;
    if (cursor_line >= 0 && static_cast<std::size_t>(cursor_line) < row) {
        out += fmt::format("\x1b[{}A", row - static_cast<std::size_t>(cursor_line));
        row = static_cast<std::size_t>(cursor_line);
    }
    if (cursor_line >= 0) {
        out += '\r';
        if (cursor_column > 0) out += fmt::format("\x1b[{}C", cursor_column);
    }
    cursor_row_ = row;
    drawn_ = true;
    return write(out);
}

PromptResult<void> Screen::finish(const std::string& line) {
    std::string out = clear_sequence();
    out += line;
    out += "\r\n\x1b[?25h";
    drawn_ = false;
    cursor_row_ = 0;
    return write(out);
}

void Screen::restore_cursor() { (void)terminal_.write("\x1b[?25h"); }

}  // namespace kestrove::prompt
