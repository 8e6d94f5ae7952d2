/*
 * Checks the selection list at two levels. SelectState is fed keys directly, which shows the
 * cursor, the page and the filter without drawing. run_select is then driven through a
 * FakeTerminal with queued keys, and the tests look at the answer or error, the raw mode and the
 * recorded output. The keys must be queued before the call, since running out of them counts as
 * the end of input.
 */
#include "app/prompt/select.h"

#include "app/platform/terminal_fake.h"

#include <gtest/gtest.h>

namespace kestrove::prompt {
namespace {

using platform::FakeTerminal;
using platform::Key;
using platform::KeyCode;

// Label and index agree ("option 1" is index 1), so an expected number can be read straight from
// the output.
SelectConfig numbered(std::size_t count, std::size_t page_size) {
    SelectConfig config;
    config.title = "Pick";
    config.page_size = page_size;
    for (std::size_t i = 0; i < count; ++i) config.options.push_back("option " + std::to_string(i));
    return config;
}

// The page start is a position in the filtered list, while the results are indices into the
// options. The double bound gives a short last page, or an empty result when the filter leaves
// nothing.
std::vector<std::size_t> shown(const SelectState& state, std::size_t page_size) {
    std::vector<std::size_t> out;
    const auto& visible = state.visible();
    for (std::size_t i = state.page_start(); i < visible.size() && i < state.page_start() + page_size; ++i) {
        out.push_back(visible[i]);
    }
    return out;
}

TEST(SelectState, MovesScrollsAndWraps) {
    const SelectConfig config = numbered(12, 10);
    SelectState state(config);
    EXPECT_EQ(state.selected(), 0u);
    EXPECT_EQ(shown(state, 10).back(), 9u);
    // Ten steps from 0 reach 10, one past the first page of 0 to 9, so the page must start at 1
    // and show 1 to 10.
    for (int i = 0; i < 10; ++i) state.handle(Key::of(KeyCode::Down));
    EXPECT_EQ(state.selected(), 10u);
    EXPECT_EQ(state.page_start(), 1u);  // scrolled by one to keep the cursor on the page
    // The first step reaches 11, the last option; the second goes round to 0.
    state.handle(Key::of(KeyCode::Down));
    state.handle(Key::of(KeyCode::Down));
    EXPECT_EQ(state.selected(), 0u);  // wrapped
    EXPECT_EQ(state.page_start(), 0u);
    state.handle(Key::of(KeyCode::Up));
    EXPECT_EQ(state.selected(), 11u);
    state.handle(Key::of(KeyCode::Home));
    // One page down from 0 is 0 + 10 = 10, which still fits in the 12 options.
    state.handle(Key::of(KeyCode::PageDown));
    EXPECT_EQ(state.selected(), 10u);
    state.handle(Key::of(KeyCode::End));
    EXPECT_EQ(state.selected(), 11u);
}

TEST(SelectState, TypingFiltersAndBackspaceRestores) {
    SelectConfig config;
    config.title = "Transport";
    config.options = {"usb", "network"};
    SelectState state(config);
    // The cursor already stands on "network" before the filter narrows the list to it.
    state.handle(Key::of(KeyCode::Down));
    state.handle(Key::character("n"));
    state.handle(Key::character("t"));
    EXPECT_EQ(state.visible(), std::vector<std::size_t>{1});
    EXPECT_EQ(state.selected(), 1u);
    // "ntq" matches neither option, so the list is empty and Enter must not end the prompt.
    state.handle(Key::character("q"));
    EXPECT_TRUE(state.visible().empty());
    EXPECT_EQ(state.handle(Key::of(KeyCode::Enter)), SelectState::Step::Continue);  // nothing to pick
    // One Backspace for each of the three typed letters; the full list returns in its first order.
    state.handle(Key::of(KeyCode::Backspace));
    state.handle(Key::of(KeyCode::Backspace));
    state.handle(Key::of(KeyCode::Backspace));
    EXPECT_EQ(state.visible(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(state.typed(), "");
}

TEST(SelectState, ScorerDecidesOrder) {
    SelectConfig config;
    config.title = "t";
    config.options = {"alpha beta", "beta", "b-e-t-a-x"};
    SelectState state(config);
    for (const char* c : {"b", "e", "t", "a"}) state.handle(Key::character(c));
    // The default fuzzy filter puts the tightest match first; all three hold the letters in order.
    EXPECT_EQ(state.visible(), (std::vector<std::size_t>{1, 0, 2}));
    // The letters must appear in order: "beta" has an a, but no b after it. An empty pattern
    // matches anything.
    EXPECT_FALSE(fuzzy_score("ab", "beta", 0));
    EXPECT_TRUE(fuzzy_score("", "beta", 0));
}

TEST(SelectConfigCheck, RefusesBadConfigurations) {
    SelectConfig empty;
    empty.title = "t";
    auto refused = validate_select_config(empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The prompt configuration is invalid: Available options can not be empty");
    SelectConfig cursor = numbered(3, 7);
    // With three options the last valid cursor is 2, so 3 is the first value out of range.
    cursor.starting_cursor = 3;
    EXPECT_FALSE(validate_select_config(cursor));
    SelectConfig page = numbered(3, 0);
    EXPECT_FALSE(validate_select_config(page));
}

TEST(RunSelect, EnterPicksAndEchoesTheLabel) {
    SelectConfig config = numbered(3, 7);
    FakeTerminal terminal;
    terminal.press(KeyCode::Down);
    terminal.press(KeyCode::Enter);
    auto chosen = run_select(terminal, config);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 1u);
    EXPECT_FALSE(terminal.raw());
    // Raw mode is entered once for the whole prompt, not once for each key.
    EXPECT_EQ(terminal.raw_entries(), 1);
    EXPECT_NE(terminal.output().find("[\u2191\u2193 to move, enter to select, type to filter]"), std::string::npos);
    // The final line holds the title and the chosen label in cyan, ended by a carriage return and
    // a line feed.
    EXPECT_NE(terminal.output().find("Pick\x1b[0m \x1b[36moption 1\x1b[0m\r\n"), std::string::npos);
    // This sequence shows the cursor again. It has to come last, or the user's shell would be left
    // without one.
    EXPECT_TRUE(terminal.output().ends_with("\x1b[?25h"));
}

TEST(RunSelect, EscapeCtrlCAndEndOfInputFailAndRestore) {
    struct Case {
        std::vector<Key> keys;
        std::string message;
    };
    // The typed "x" matches no option, so the interrupt is also tried on an empty list. In the
    // last case the keys run out after Down without an answer.
    const Case cases[] = {
        {{Key::of(KeyCode::Escape)}, "Operation was canceled by the user"},
        {{Key::character("x"), Key::of(KeyCode::Interrupt)}, "Operation was interrupted by the user"},
        {{Key::of(KeyCode::Down)}, "IO error: unexpected end of input"},
    };
    for (const auto& c : cases) {
        SelectConfig config = numbered(3, 7);
        FakeTerminal terminal(c.keys);
        auto chosen = run_select(terminal, config);
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message(), c.message);
        EXPECT_FALSE(terminal.raw()) << c.message;
        EXPECT_TRUE(terminal.output().ends_with("\x1b[?25h")) << c.message;
    }
}

TEST(RunSelect, RawModeFailureIsAnIoError) {
    SelectConfig config = numbered(3, 7);
    FakeTerminal terminal;
    // The operating system's own text must reach the caller, behind the "IO error: " prefix.
    terminal.fail_raw_mode(platform::OsError::other("not a terminal device"));
    auto chosen = run_select(terminal, config);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(), "IO error: not a terminal device");
}

TEST(RunSelect, OutsideTextCannotReachTheTerminal) {
    SelectConfig config;
    config.title = "Printer";
    // The first label carries an escape sequence that sets a terminal's window title, ended by the
    // bell character. Enter picks this label, so it passes through both the list and the echoed
    // answer.
    config.options = {"evil\x1b]0;pwned\x07name", std::string(200, 'w')};
    FakeTerminal terminal({Key::of(KeyCode::Enter)}, 40);
    ASSERT_TRUE(run_select(terminal, config));
    EXPECT_EQ(terminal.output().find("\x1b]0"), std::string::npos);
    EXPECT_EQ(terminal.output().find("\x07"), std::string::npos);
    EXPECT_EQ(terminal.output().find(std::string(40, 'w')), std::string::npos);  // cut to the width
}

}  // namespace
}  // namespace kestrove::prompt
