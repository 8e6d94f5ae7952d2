// A broken invariant of the renderer: its message and a line end on standard error, then abort.
#include "render/invariant.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/aborted.h"

namespace kestrove::render {
namespace {

TEST(BrokenInvariantDeathTest, WritesTheMessageAndAborts) {
    // A view into a longer text: only the view's characters are written.
    const std::string_view message = std::string_view("a sealed sheet was grown, and more").substr(0, 24);
    EXPECT_EXIT(broken_invariant(message), testing::aborted(), "^a sealed sheet was grown\n");
}

}  // namespace
}  // namespace kestrove::render
