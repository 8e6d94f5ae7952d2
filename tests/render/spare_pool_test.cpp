// What a pool of spare working memory keeps, hands back and drops.
#include "render/spare_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace kestrove::render {
namespace {

TEST(SparePool, AnEmptyPoolHandsOutAFreshOne) {
    SparePool<std::unique_ptr<int>> pool;
    EXPECT_EQ(pool.take(), nullptr);
}

TEST(SparePool, WhatIsGivenBackIsHandedOutAgainWithItsMemory) {
    SparePool<std::vector<int>> pool;
    std::vector<int> spare;
    spare.reserve(1000);
    // The buffer address has to be noted before the move, after which the spare no longer owns it.
    // Getting the same address back proves reuse, which capacity alone could not.
    const auto* memory = spare.data();
    pool.give_back(std::move(spare));
    const auto taken = pool.take();
    EXPECT_EQ(taken.data(), memory);
    EXPECT_GE(taken.capacity(), 1000U);
    EXPECT_TRUE(pool.take().empty());  // only once
}

TEST(SparePool, KeepsAtMostItsLimitAndDropsTheRest) {
    SparePool<std::unique_ptr<int>> pool;
    std::set<const int*> given;
    // One item more than the limit is given back, so one has to be dropped. The set holds bare
    // addresses that are compared but not dereferenced, because the dropped item's memory may be
    // gone.
    for (std::size_t i = 0; i < SparePool<std::unique_ptr<int>>::kKept + 1; ++i) {
        auto spare = std::make_unique<int>(static_cast<int>(i));
        given.insert(spare.get());
        pool.give_back(std::move(spare));
    }
    std::set<const int*> taken;
    for (std::size_t i = 0; i < SparePool<std::unique_ptr<int>>::kKept; ++i) {
        auto spare = pool.take();
        ASSERT_NE(spare, nullptr);
        taken.insert(spare.get());
    }
    EXPECT_EQ(taken.size(), SparePool<std::unique_ptr<int>>::kKept);
    for (const auto* spare : taken) EXPECT_EQ(given.count(spare), 1U);
    EXPECT_EQ(pool.take(), nullptr);
}

struct OtherTag {};

TEST(SparePool, ALastingPoolIsOnePerTypeAndTag) {
    EXPECT_EQ(&lasting_pool<std::vector<char>>(), &lasting_pool<std::vector<char>>());
    // The extra parentheses keep the macro from reading the comma between the template arguments
    // as a separator of its own arguments.
    EXPECT_NE(&lasting_pool<std::vector<char>>(), &(lasting_pool<std::vector<char>, OtherTag>()));
}

}  // namespace
}  // namespace kestrove::render
