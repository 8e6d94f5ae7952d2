// The run time: blocking work and spawned tasks.
#include "app/async/runtime.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace kestrove {
namespace {

// Coroutine lambdas take what they use as parameters: captures would dangle once the
// lambda object is gone.
boost::asio::awaitable<int> blocking_then_back(std::thread::id main_thread) {
    auto r = co_await spawn_blocking([main_thread] {
        EXPECT_NE(std::this_thread::get_id(), main_thread);
        return 41;
    });
    EXPECT_EQ(std::this_thread::get_id(), main_thread);  // run stays on the main thread
    co_return r ? *r + 1 : -1;
}

TEST(Runtime, BlockingWorkResumesTheCaller) {
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime);
    EXPECT_EQ((*runtime)->block_on(blocking_then_back(std::this_thread::get_id())), 42);
}

boost::asio::awaitable<std::string> blocking_panic() {
    auto r = co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    co_return r ? std::string("none") : r.error().to_string();
}

TEST(Runtime, PanicInBlockingWorkIsAJoinError) {
    auto runtime = Runtime::build(1);
    ASSERT_TRUE(runtime);
    auto error = (*runtime)->block_on(blocking_panic());
    EXPECT_NE(error.find("panicked with message \"boom\""), std::string::npos) << error;
}

boost::asio::awaitable<void> note_thread(std::thread::id main_thread, std::atomic<int>* state) {
    state->store(std::this_thread::get_id() != main_thread ? 1 : 2);
    co_return;
}

boost::asio::awaitable<int> spawn_and_wait(std::atomic<int>* state) {
    spawn(note_thread(std::this_thread::get_id(), state));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 400 && state->load() == 0; ++i) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return state->load();
}

TEST(Runtime, SpawnedTasksRunOnWorkers) {
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime);
    std::atomic<int> state{0};
    EXPECT_EQ((*runtime)->block_on(spawn_and_wait(&state)), 1);
}

boost::asio::awaitable<int> no_tasks() { co_return 7; }

// Threads of this process, as the kernel lists them.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(Runtime, WorkersStartWithTheFirstSpawnedTask) {
    std::size_t before = thread_count();
    auto runtime = Runtime::build(3);
    ASSERT_TRUE(runtime);
    // A command that runs on the calling thread alone starts no thread at all.
    EXPECT_EQ((*runtime)->block_on(no_tasks()), 7);
    EXPECT_EQ((*runtime)->started_worker_threads(), 0u);
    // At most: a blocking thread of an earlier test may still be on its way out.
    EXPECT_LE(thread_count(), before);
    std::atomic<int> state{0};
    EXPECT_EQ((*runtime)->block_on(spawn_and_wait(&state)), 1);
    EXPECT_EQ((*runtime)->started_worker_threads(), 3u);
    (*runtime)->shutdown();
    EXPECT_EQ((*runtime)->started_worker_threads(), 0u);
}

TEST(Runtime, TheWorkerExecutorStartsTheWorkers) {
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime);
    EXPECT_EQ((*runtime)->started_worker_threads(), 0u);
    auto executor = (*runtime)->worker_executor();  // whoever asks is about to hand work over
    EXPECT_EQ((*runtime)->started_worker_threads(), 2u);
    (*runtime)->shutdown();
}

boost::asio::awaitable<void> sleep_an_hour() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<int> spawn_sleeper() {
    spawn(sleep_an_hour());
    co_return 0;
}

TEST(Runtime, ShutdownDropsTasksThatAreStillWaiting) {
    auto runtime = Runtime::build(1);
    ASSERT_TRUE(runtime);
    (*runtime)->block_on(spawn_sleeper());
    auto start = std::chrono::steady_clock::now();
    (*runtime)->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrove
