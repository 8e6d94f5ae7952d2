// A broken invariant of the program: its message and a line end on standard error, then abort.
#include "app/platform/invariant.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/aborted.h"

namespace kestrove::platform {
namespace {

TEST(BrokenInvariantDeathTest, WritesTheMessageAndAborts) {
    // A view into a longer text: only the view's characters are written.
    const std::string_view message = std::string_view("route /api/x registered twice, and more").substr(0, 29);
    EXPECT_EXIT(broken_invariant(message), testing::aborted(), "^route /api/x registered twice\n");
}

}  // namespace
}  // namespace kestrove::platform
