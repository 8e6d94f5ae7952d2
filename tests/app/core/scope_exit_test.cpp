// The cleanup runs once on every way out of its scope.
#include "app/core/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrove {
namespace {

int leave(int& runs, bool early) {
    // The object needs its name: an unnamed one would be destroyed, and run the cleanup, at the
    // end of this statement instead of at the return.
    const ScopeExit count([&runs] { ++runs; });
    if (early) return 1;
    return 2;
}

TEST(ScopeExit, RunsOnceOnEveryReturn) {
    for (const bool early : {true, false}) {
        int runs = 0;
        leave(runs, early);
        EXPECT_EQ(runs, 1) << early;
    }
}

TEST(ScopeExit, RunsOnceWhenAnExceptionLeavesTheScope) {
    int runs = 0;
    // The cleanup runs while the exception unwinds the inner block, before the macro catches it,
    // so the count is final below.
    EXPECT_THROW(
        {
            const ScopeExit count([&runs] { ++runs; });
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 1);
}

TEST(ScopeExit, RunsNotBeforeItsScopeEnds) {
    int runs = 0;
    {
        const ScopeExit count([&runs] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrove
