#pragma once
// The check of a broken-invariant helper: its message and a line end on standard error, then an
// abort (SIGABRT on POSIX, exit code 3 from the Windows C run time).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

namespace kestrove::testing {

inline auto aborted() {
#ifdef _WIN32
    return ::testing::ExitedWithCode(3);
#else
    return ::testing::KilledBySignal(SIGABRT);
#endif
}

// Expects `stop` given `message` to write exactly it and a line end, and abort. The message is a
// view into a longer text, so a helper that writes past the view fails; it holds no character
// that a regular expression reads as special.
inline void expect_last_word(void (*stop)(std::string_view), std::string_view message) {
    std::string longer(message);
    longer += ", and more";
    std::string expected = "^";
    expected += message;
    expected += '\n';
    EXPECT_EXIT(stop(std::string_view(longer).substr(0, message.size())), aborted(), expected);
}

}  // namespace kestrove::testing
