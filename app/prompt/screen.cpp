/*
 * Redraws a block of lines by moving up to its first row and clearing from there to the end of the
 * screen. draw remembers the row where it leaves the cursor, and the next draw or finish uses it
 * to find the top again, so each line must fit one terminal row and nothing else may move the
 * cursor in between.
 */
#include "app/prompt/screen.h"

#include "app/platform/utf8_text.h"

#include <fmt/format.h>

namespace kestrove::prompt {

std::string sanitize_line(std::string_view text, std::size_t columns) { return printable_cut_to_columns(text, columns); }

std::size_t display_width(std::string_view text) { return text_width(text, WidthRule::Columns); }

std::string title_prefix(std::string_view title, std::size_t columns, std::size_t& plain_width) {
    // Two columns go to "? ", one to the space after the title and one stays spare, so 80 columns
    // leave 76.
    const std::string shown = sanitize_line(title, columns > 4 ? columns - 4 : 0);
    // Counted without the style sequences, which take no columns: "Printer" gives 2 + 7 + 1 = 10.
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
    // Left out on the first row because terminals treat a count of 0 as 1.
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
    // Writing ends on the last line, so with three lines and cursor_line 0 the cursor moves up two
    // rows.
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
