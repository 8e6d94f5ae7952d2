// `profiles find` at a real terminal (tmux), through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/tmux_session.h"

namespace kestrove {
namespace {

// `profiles find` at a terminal.
class FindAtATerminal : public testing::TmuxSession {
public:
    // Standard output goes to a file, so out() holds the answer alone while the menu is read from
    // the screen. The width of 120 columns leaves room for the longest expected message, which
    // takes 80, on a single row.
    FindAtATerminal()
        : TmuxSession({"profiles", "find"}, {.env = {{"BROWSER", "none"}}, .columns = 120, .stdout_to_file = true}) {}
};

TEST(ProfilesFind, FilterArrowsAndEnterAtATerminal) {
    // Asked before a session is built, so a machine without tmux skips the test and does not fail
    // it.
    if (!testing::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    FindAtATerminal session;
    ASSERT_TRUE(session.wait_screen("Find a printer profile")) << session.screen();
    const std::string first = session.screen();
    EXPECT_NE(first.find("> Aures \u00B7 OCD-100 Customer Display \u2014 OCD-100"), std::string::npos) << first;
    EXPECT_NE(first.find("[\u2191\u2193 to move, enter to select, type to filter]"), std::string::npos);
    // The -l makes tmux send the text as literal characters. "Down" and "Enter" below go without
    // it and are taken as key names.
    session.keys("-l tm-t88");
    ASSERT_TRUE(session.wait_screen("tm-t88")) << session.screen();
    // The typed text can show up before the list is redrawn, so the filtered list is waited for
    // separately. The check that TM-T20II has gone depends on this wait.
    ASSERT_TRUE(session.wait_screen("> Epson \u00B7 TM-T88II \u2014 TM-T88II")) << session.screen();
    EXPECT_EQ(session.screen().find("TM-T20II"), std::string::npos);
    session.keys("Down");
    ASSERT_TRUE(session.wait_screen("> Epson \u00B7 TM-T88III")) << session.screen();
    session.keys("Enter");
    EXPECT_EQ(session.wait_exit(), 0) << session.screen();
    EXPECT_EQ(session.out(), "TM-T88III\n");
    EXPECT_TRUE(session.terminal_restored());
    // The answer line stays behind.
    EXPECT_NE(session.screen().find("? Find a printer profile Epson \u00B7 TM-T88III \u2014 TM-T88III"),
              std::string::npos)
        << session.screen();
}

TEST(ProfilesFind, EscapeAndCtrlCAtATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"Escape", "error: could not select a printer profile: Operation was canceled by the user"},
        {"C-c", "error: could not select a printer profile: Operation was interrupted by the user"},
    };
    if (!testing::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    for (const auto& [key, message] : cases) {
        // Both keys end the program, so the cases cannot share a session.
        FindAtATerminal session;
        ASSERT_TRUE(session.wait_screen("Find a printer profile")) << session.screen();
        session.keys(key);
        EXPECT_EQ(session.wait_exit(), 1) << key << "\n" << session.screen();
        EXPECT_TRUE(session.wait_screen(message)) << session.screen();
        EXPECT_EQ(session.out(), "");
        EXPECT_TRUE(session.terminal_restored()) << key;
    }
}

}  // namespace
}  // namespace kestrove
