// A broken invariant of the program: its message and a line end on standard error, through
// write_standard_stream, then abort; with standard error closed, the abort all the same.
#include "app/platform/invariant.h"

#include <cstdio>

#include "tests/support/last_word.h"

namespace kestrove::platform {
namespace {

TEST(BrokenInvariantDeathTest, WritesTheMessageAndAborts) {
    testing::expect_last_word(broken_invariant, "route /api/x registered twice");
}

TEST(BrokenInvariantDeathTest, AbortsWhenStandardErrorIsClosed) {
    // The failed write is an error value with no one left to take it: the stop is what counts.
    EXPECT_EXIT(
        {
            std::fclose(stderr);
            broken_invariant("route /api/x registered twice");
        },
        testing::aborted(), "");
}

}  // namespace
}  // namespace kestrove::platform
