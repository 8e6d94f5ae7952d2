#pragma once
// Redraws a prompt's lines in place below the cursor, and leaves the final answer line.
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::prompt {

// Text from outside (labels, typed text) with control characters replaced, so that it cannot
// move the cursor or change the terminal; at most `columns` display columns.
std::string sanitize_line(std::string_view text, std::size_t columns);
// Display width of a text (wide characters count two, combining marks none).
std::size_t display_width(std::string_view text);

class Screen {
public:
    explicit Screen(platform::Terminal& terminal) : terminal_(terminal) {}

    // Replaces what was drawn with `lines` (each already styled and sanitized by the caller's
    // use of sanitize_line) and puts the cursor on line `cursor_line` at display column
    // `cursor_column`; the cursor is hidden when cursor_line is negative.
    PromptResult<void> draw(const std::vector<std::string>& lines, int cursor_line = -1,
                            std::size_t cursor_column = 0);
    // Clears the drawing and writes `line` and a line break in its place; shows the cursor.
    PromptResult<void> finish(const std::string& line);
    // Shows the cursor again (after a failure).
    void restore_cursor();

    std::size_t columns() { return terminal_.columns(); }

private:
    PromptResult<void> write(const std::string& text);
    std::string clear_sequence() const;

    platform::Terminal& terminal_;
    std::size_t cursor_row_ = 0;  // row of the cursor within the drawing
    bool drawn_ = false;
};

// Styles shared by the widgets.
inline constexpr std::string_view kStyleReset = "\x1b[0m";
inline constexpr std::string_view kStyleMark = "\x1b[32m";       // the "?" before a title
inline constexpr std::string_view kStyleTitle = "\x1b[1m";
inline constexpr std::string_view kStyleSelected = "\x1b[36m";
inline constexpr std::string_view kStyleHelp = "\x1b[2;36m";
inline constexpr std::string_view kStyleError = "\x1b[31m";

// "? {title} " with styles; `plain_width` receives its display width.
std::string title_prefix(std::string_view title, std::size_t columns, std::size_t& plain_width);

}  // namespace kestrove::prompt
