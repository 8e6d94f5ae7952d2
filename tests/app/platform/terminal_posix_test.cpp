// The termios back end: no terminal when standard input is not one.
#include "app/platform/terminal.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrove {
namespace {

TEST(PosixTerminal, NoTerminalWhenInputIsRedirected) {
    // The test runner's stdin is /dev/null or a pipe under ctest.
    if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "stdin is a terminal here";
    EXPECT_EQ(platform::open_standard_terminal(), nullptr);
}

}  // namespace
}  // namespace kestrove
