// How many bytes each captured job may spool, and which job waits for room.
#include "app/features/capture/spool_budget.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;

// Jobs' shares of one spool, each grown by a coroutine that notes when it had to wait.
class Jobs {
public:
    explicit Jobs(std::uint64_t bytes) : spool_(bytes) {}

    std::size_t start(std::uint64_t most) {
        jobs_.push_back(std::make_unique<Job>());
        jobs_.back()->share = spool_.share(most);
        return jobs_.size() - 1;
    }
    // Asks for `bytes` more for job `j`; true when they were granted without a wait.
    bool grow(std::size_t j, std::uint64_t bytes) {
        Job& job = *jobs_.at(j);
        const auto granted = job.granted;
        asio::co_spawn(io_, grow_share(&job, bytes), asio::detached);
        run_ready();
        return job.granted == granted + 1 && job.waits == 0;
    }
    bool granted(std::size_t j) const { return jobs_.at(j)->granted == jobs_.at(j)->asked; }
    int waits(std::size_t j) const { return jobs_.at(j)->waits; }
    void written(std::size_t j) {
        jobs_.at(j)->share->written();
        run_ready();
    }
    // The job's input is freed: its bytes leave the spool.
    void free(std::size_t j) {
        jobs_.at(j)->share.reset();
        run_ready();
    }
    const SpoolBudget& spool() const { return spool_; }

private:
    struct Job {
        std::unique_ptr<SpoolBudget::Share> share;
        int asked = 0;
        int granted = 0;
        int waits = 0;
    };
    static asio::awaitable<void> grow_share(Job* job, std::uint64_t bytes) {
        ++job->asked;
        co_await job->share->grow(bytes, [job] { ++job->waits; });
        ++job->granted;
    }

    // Runs what is ready; the context stops whenever it runs out of work, so it is restarted first.
    void run_ready() {
        io_.restart();
        io_.poll();
    }

    asio::io_context io_;
    SpoolBudget spool_;
    std::vector<std::unique_ptr<Job>> jobs_;
};

TEST(SpoolBudget, TheOldestJobReachesItsWholeSizeEvenBeyondTheBudget) {
    Jobs jobs(100);
    const auto a = jobs.start(150);
    EXPECT_TRUE(jobs.grow(a, 150));
    EXPECT_EQ(jobs.spool().used(), 150U);
    EXPECT_EQ(jobs.spool().peak(), 150U);
}

TEST(SpoolBudget, ALaterJobGrowsOnlyIntoWhatTheOldestDoesNotStillNeed) {
    // Spool of 100, the oldest job may reach 40: the later one has 60, to the byte.
    for (const auto& [first, more, fits] : {std::tuple{60U, 0U, true}, std::tuple{59U, 1U, true},
                                            std::tuple{60U, 1U, false}, std::tuple{0U, 61U, false}}) {
        SCOPED_TRACE(testing::Message() << first << " then " << more);
        Jobs jobs(100);
        const auto a = jobs.start(40);
        const auto b = jobs.start(1000);
        EXPECT_TRUE(jobs.grow(b, first));
        EXPECT_EQ(jobs.grow(b, more), fits);
        EXPECT_EQ(jobs.spool().used(), fits ? first + more : first);
        EXPECT_EQ(jobs.waits(b), fits ? 0 : 1);
        // The oldest job still has its room.
        EXPECT_TRUE(jobs.grow(a, 40));
    }
}

TEST(SpoolBudget, AJobThatWaitsGrowsOnceTheOldestIsWrittenAndTheBytesAreGivenBack) {
    Jobs jobs(100);
    const auto a = jobs.start(50);
    const auto b = jobs.start(100);
    EXPECT_TRUE(jobs.grow(b, 50));
    EXPECT_FALSE(jobs.grow(b, 10));
    EXPECT_TRUE(jobs.grow(a, 50));
    EXPECT_FALSE(jobs.granted(b));
    // b is the oldest now: it may reach its own size beyond the budget.
    jobs.written(a);
    EXPECT_TRUE(jobs.granted(b));
    EXPECT_EQ(jobs.waits(b), 1);
    EXPECT_EQ(jobs.spool().used(), 110U);
    // A written job's bytes stay counted until its input is freed.
    const auto c = jobs.start(100);
    EXPECT_FALSE(jobs.grow(c, 1));
    jobs.free(a);
    jobs.written(b);
    EXPECT_TRUE(jobs.granted(c));
    jobs.free(b);
    EXPECT_EQ(jobs.spool().used(), 1U);
    EXPECT_EQ(jobs.spool().peak(), 110U);
}

TEST(SpoolBudget, AJobWaitsUntilTheOldestOnesBytesAreGivenBack) {
    // The oldest may still need the whole spool, or went beyond it: another job waits, even once
    // the oldest is written, until its bytes are given back (its input freed, or it is dropped).
    struct Case {
        std::uint64_t most, grown;
    };
    for (const auto& [most, grown] : {Case{100, 0}, Case{150, 150}}) {
        SCOPED_TRACE(grown);
        Jobs jobs(100);
        const auto a = jobs.start(most);
        const auto b = jobs.start(10);
        EXPECT_TRUE(jobs.grow(a, grown));
        EXPECT_FALSE(jobs.grow(b, 1));
        if (grown > 0) {
            jobs.written(a);
            EXPECT_FALSE(jobs.granted(b));
        }
        jobs.free(a);
        EXPECT_TRUE(jobs.granted(b));
    }
}

TEST(SpoolBudget, JobsWaitingAtOnceAreServedAsRoomFreesUp) {
    Jobs jobs(100);
    const auto a = jobs.start(100);
    const auto b = jobs.start(50);
    const auto c = jobs.start(100);
    EXPECT_TRUE(jobs.grow(a, 100));
    EXPECT_FALSE(jobs.grow(b, 30));
    EXPECT_FALSE(jobs.grow(c, 30));
    jobs.written(a);
    EXPECT_TRUE(jobs.granted(b));  // the oldest: beyond the budget
    EXPECT_FALSE(jobs.granted(c));
    jobs.free(a);
    EXPECT_TRUE(jobs.granted(c));  // b may still need 20 of the 100: 50 are left
    EXPECT_EQ(jobs.spool().used(), 60U);
}

}  // namespace
}  // namespace kestrove
