// Usage errors of arguments that are not UTF-8: POSIX passes arguments as bytes, Windows as
// UTF-16, where no such argument exists.
#include "tests/support/process.h"

#include <gtest/gtest.h>

using kestrove::testing::run_kestrove;

namespace {

TEST(UsageErrors, InvalidUtf8InTextOptionsIsRejected) {
    const std::string bad = "\xff\xfe";
    for (auto args : std::vector<std::vector<std::string>>{{"render", "a", "--profile", bad},
                                                          {"serve", "--listen", bad},
                                                          {"printers", "add", "--vendor-id", bad},
                                                          {"__send-telemetry", bad}}) {
        auto r = run_kestrove(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("error: invalid UTF-8 was detected in one or more arguments\n\nUsage: kestrove ", 0), 0u)
            << r.err;
    }
    // An enumeration reads it with U+FFFD and reports a value outside the enumeration.
    auto r = run_kestrove({"render", "a", "--format", "h\xffx"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("error: invalid value 'h\xEF\xBF\xBDx' for '--format <FORMAT>'\n  [possible values: ", 0), 0u)
        << r.err;
}

}  // namespace
