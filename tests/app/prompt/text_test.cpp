/*
 * Runs the text and the yes/no prompts against a FakeTerminal that replays queued keys, then
 * compares the answer, the error kind and the recorded output. Typed control characters act as
 * keys: "\r" submits and "\x7f" erases. A refused answer does not end the prompt, so one string of
 * keys can hold a wrong answer, its correction and the right one.
 */
#include "app/prompt/text.h"

#include "app/platform/terminal_fake.h"

#include <gtest/gtest.h>

#include <charconv>

namespace kestrove::prompt {
namespace {

using platform::FakeTerminal;
using platform::Key;
using platform::KeyCode;

// The port question as printer registration asks it.
TextConfig port_question() {
    TextConfig config;
    config.title = "Network port";
    config.default_value = "9100";
    // Returning nothing accepts the text; a returned string is shown as the refusal and the
    // question goes on.
    config.validator = [](std::string_view text) -> std::optional<std::string> {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Parsing into an unsigned value refuses a minus sign, and an empty text gives an error.
        // The end check refuses leftovers such as the "x" in "80x", which from_chars alone would
        // accept as 80.
        if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
            return std::string("Enter a port between 1 and 65535");
        }
        // Zero parses and passes the upper bound, so it needs a check of its own.
        if (value == 0) return std::string("Port must be between 1 and 65535");
        return std::nullopt;
    };
    return config;
}

TEST(RunText, EditingKeys) {
    TextConfig config;
    config.title = "Printer name";
    FakeTerminal terminal;
    // The line goes from "bcd" to "abcd", then Backspace at the end leaves "abc". Left puts the
    // cursor before "c", Delete removes it, and the accented letter gives the final text.
    terminal.type("bcd");
    terminal.press(KeyCode::Home);
    terminal.type("a");
    terminal.press(KeyCode::End);
    terminal.press(KeyCode::Backspace);
    terminal.press(KeyCode::Left);
    terminal.press(KeyCode::Delete);
    terminal.type("\u00e9");
    terminal.press(KeyCode::Enter);
    auto answer = run_text(terminal, config);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "ab\u00e9");
    EXPECT_FALSE(terminal.raw());
}

TEST(RunText, DefaultAndValidator) {
    struct Case {
        std::string typed;
        std::string answer;
        std::string refusal;  // shown before the answer is accepted
    };
    // Refused text stays in the line, so "70000" takes five erasures before "1" is typed. The
    // literals are split after "\x7f" because a hex escape would take the digits that follow as
    // its own.
    const Case cases[] = {
        {"\r", "9100", ""},
        {"0\r\x7f" "9101\r", "9101", "Port must be between 1 and 65535"},
        {"70000\r\x7f\x7f\x7f\x7f\x7f" "1\r", "1", "Enter a port between 1 and 65535"},
        {"ab\r\x7f\x7f" "80\r", "80", "Enter a port between 1 and 65535"},
        {"-1\r\x7f\x7f" "80\r", "80", "Enter a port between 1 and 65535"},
    };
    for (const auto& c : cases) {
        const TextConfig config = port_question();
        FakeTerminal terminal;
        terminal.type(c.typed);
        auto answer = run_text(terminal, config);
        ASSERT_TRUE(answer) << c.typed;
        EXPECT_EQ(*answer, c.answer);
        if (!c.refusal.empty()) {
            EXPECT_NE(terminal.output().find(c.refusal), std::string::npos) << c.typed;
        }
        // Keys left over would mean that an answer was accepted too early.
        EXPECT_EQ(terminal.keys_left(), 0u);
    }
}

TEST(RunText, CancelAndInterrupt) {
    TextConfig config;
    config.title = "Network host";
    FakeTerminal esc({Key::character("h"), Key::of(KeyCode::Escape)});
    auto canceled = run_text(esc, config);
    ASSERT_FALSE(canceled);
    // The kind lets a caller tell Escape from Ctrl-C without comparing messages.
    EXPECT_EQ(canceled.error().kind, PromptError::Kind::Canceled);
    EXPECT_FALSE(esc.raw());
    FakeTerminal ctrl_c({Key::of(KeyCode::Interrupt)});
    auto interrupted = run_text(ctrl_c, config);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().kind, PromptError::Kind::Interrupted);
}

TEST(RunConfirm, Answers) {
    struct Case {
        bool default_value;
        std::string typed;
        bool answer;
    };
    // An empty line takes the default, and case does not matter. "maybe" is refused and needs five
    // erasures before the "y".
    const Case cases[] = {
        {true, "\r", true},   {false, "\r", false}, {true, "n\r", false},
        {true, "NO\r", false}, {false, "Yes\r", true}, {false, "maybe\r\x7f\x7f\x7f\x7f\x7fy\r", true},
    };
    for (const auto& c : cases) {
        ConfirmConfig config;
        config.title = "Share anonymous usage data?";
        config.default_value = c.default_value;
        FakeTerminal terminal;
        terminal.type(c.typed);
        auto answer = run_confirm(terminal, config);
        ASSERT_TRUE(answer) << c.typed;
        EXPECT_EQ(*answer, c.answer) << c.typed;
        // The echo is the normalized answer, so "n" and an accepted default of false both appear
        // as "No".
        EXPECT_NE(terminal.output().find(c.answer ? "\x1b[36mYes" : "\x1b[36mNo"), std::string::npos);
    }
    ConfirmConfig config;
    config.title = "Share anonymous usage data?";
    FakeTerminal terminal;
    // The refusal leaves the prompt open, so Escape still cancels it and the hint is already in
    // the output.
    terminal.type("maybe\r");
    terminal.press(KeyCode::Escape);
    auto canceled = run_confirm(terminal, config);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message(), "Operation was canceled by the user");
    EXPECT_NE(terminal.output().find("Type either 'y' or 'n'"), std::string::npos);
}

}  // namespace
}  // namespace kestrove::prompt
