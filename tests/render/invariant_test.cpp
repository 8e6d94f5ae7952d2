// A broken invariant of the renderer: its message and a line end on standard error, then abort.
#include "render/invariant.h"

#include "tests/support/last_word.h"

namespace kestrove::render {
namespace {

TEST(BrokenInvariantDeathTest, WritesTheMessageAndAborts) {
    testing::expect_last_word(broken_invariant, "internal error: a sealed sheet was grown");
}

}  // namespace
}  // namespace kestrove::render
