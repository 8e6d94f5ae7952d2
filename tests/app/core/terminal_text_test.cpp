/*
 * Checks how text is made fit for a terminal, by escaping or blanking its control characters, and
 * that a console does not count as interactive when the flag forbids it or standard error is no
 * terminal.
 */
#include "app/platform/console.h"
#include "app/core/terminal_text.h"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

TEST(TerminalText, EscapesControlCharacters) {
    EXPECT_EQ(escape_for_terminal("\x1b[2J"), "\\x1b[2J");
    EXPECT_EQ(escape_for_terminal("a\tb\nc\rd"), "a\\tb\\nc\\rd");
    // The length keeps the final zero byte in the string.
    EXPECT_EQ(escape_for_terminal(std::string("\x07\x7f\x00", 3)), "\\x07\\x7f\\x00");
    // U+009B is one control character in two UTF-8 bytes, and is escaped by its code point.
    EXPECT_EQ(escape_for_terminal("\u009b31m"), "\\x9b31m");
    EXPECT_EQ(escape_for_terminal("caf\u00e9 \\ \""), "caf\u00e9 \\ \"");
    EXPECT_EQ(escape_for_terminal(""), "");
    EXPECT_EQ(escape_for_terminal("\xff"), "\uFFFD");
}

TEST(TerminalText, BlanksControlCharacters) {
    EXPECT_EQ(blank_control_characters("a\tb\x1b[0m\u0085"), "a b [0m ");
}

TEST(TerminalText, JobViewEscape) {
    EXPECT_EQ(escape_default_string("caf\u00e9"), "caf\\u{e9}");
    EXPECT_EQ(escape_default_string("\x07"), "\\u{7}");
    EXPECT_EQ(escape_default_string("'\"\\\t\n\r"), "\\'\\\"\\\\\\t\\n\\r");
    EXPECT_EQ(escape_default_string("\U0001F600 ~"), "\\u{1f600} ~");
}

TEST(Console, NeverInteractiveWithTheFlagOrWithoutATerminalOnStderr) {
    EXPECT_FALSE(has_interactive_console(true));
    // Where standard error leads depends on how the tests are run.
    if (!is_terminal(StandardStream::Error)) {
        EXPECT_FALSE(has_interactive_console(false));
    }
}

}  // namespace
}  // namespace kestrove
