#pragma once
// The end of a process that called std::abort, for EXPECT_EXIT: SIGABRT on POSIX, exit code 3
// from the Windows C run time.
#include <gtest/gtest.h>

#include <csignal>

namespace kestrove::testing {

inline auto aborted() {
#ifdef _WIN32
    return ::testing::ExitedWithCode(3);
#else
    return ::testing::KilledBySignal(SIGABRT);
#endif
}

}  // namespace kestrove::testing
