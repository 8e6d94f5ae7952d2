// A broken invariant of the program: its message and a line end on standard error, through
// write_standard_stream, then abort.
#include "app/platform/invariant.h"

#include "tests/support/last_word.h"

namespace kestrove::platform {
namespace {

TEST(BrokenInvariantDeathTest, WritesTheMessageAndAborts) {
    testing::expect_last_word(broken_invariant, "route /api/x registered twice");
}

}  // namespace
}  // namespace kestrove::platform
