#pragma once
// The one asynchronous run time of the process: a main context polled by the thread that
// calls block_on (it runs `run` and what `run` awaits directly), worker threads for spawned
// tasks, and a blocking pool for work that must not hold up either.
//
//   spawn(serve_connection(std::move(socket)));                  // on a worker thread
//   auto bytes = co_await spawn_blocking([&] { return read_all(fd); });
//   if (!bytes) return Unexpected(printing_error::PrintTaskFailed{bytes.error()});
#include "app/core/errors.h"
#include "render/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrove {

// Threads started on demand, up to a limit; idle ones end after a while. Shutting down
// waits for work that is running and drops work that has not started.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False once the pool is shut down (the work is dropped).
    bool submit(std::function<void()> work);
    void shutdown();

private:
    void worker();

    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    std::size_t live_ = 0;  // threads started and not yet ended (they are detached)
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// An io_context whose services can be shut down before it is destroyed.
class ExecutionContext : public boost::asio::io_context {
public:
    using boost::asio::io_context::io_context;
    using boost::asio::execution_context::shutdown;
};

class Runtime {
public:
    static constexpr std::size_t kMaxBlockingThreads = 512;

    // Worker threads: one per processor (at least one), started when the first task is
    // spawned, so a command that spawns none starts none. Fails with the cause's text.
    static Result<std::unique_ptr<Runtime>, std::string> build(std::size_t worker_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on the calling thread until it completes and returns its value. An
    // exception that escapes the task is a fatal stop.
    template <class T>
    T block_on(boost::asio::awaitable<T> task);

    // Stops the workers, drops the tasks still alive, waits for running blocking work.
    void shutdown();

    // Starts the workers on first use: anything handed this executor is about to run there.
    boost::asio::any_io_executor worker_executor();
    BlockingPool& blocking_pool() { return blocking_; }
    // Worker threads running now: none before the first task, none after shutdown.
    std::size_t started_worker_threads();

private:
    explicit Runtime();
    void start_workers();
    ExecutionContext main_;
    ExecutionContext workers_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> worker_guard_;
    std::size_t worker_count_ = 1;
    std::mutex workers_mutex_;  // guards starting the workers against shutting them down
    std::atomic<bool> workers_started_{false};
    std::vector<std::thread> worker_threads_;
    BlockingPool blocking_;
    bool shut_down_ = false;
};

// The run time of the process; set while one exists (the last one built).
Runtime& current_runtime();
bool has_current_runtime();

// Starts `task` on a worker thread and does not wait for it.
void spawn(boost::asio::awaitable<void> task);

// A unique id for a task, for its join error.
std::uint64_t next_task_id();

namespace detail {
std::string describe_exception(std::exception_ptr error);
}

// Runs `work` on the blocking pool and resumes the caller on its own executor with the
// value, or with a TaskJoinError when the work threw (a panic) or could not start.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<Result<R, TaskJoinError>> spawn_blocking(F work) {
    using Outcome = std::conditional_t<std::is_void_v<R>, Result<void, TaskJoinError>, Result<R, TaskJoinError>>;
    std::uint64_t id = next_task_id();
    auto executor = co_await boost::asio::this_coro::executor;
    auto outcome = std::make_shared<std::optional<Outcome>>();
    // A named initiation: g++ 12 can destroy temporaries of a co_await full-expression twice.
    auto initiate = [&work, outcome, executor, id](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared, executor]() mutable {
            boost::asio::post(executor, [shared]() mutable { std::move(*shared)(); });
        };
        bool started = current_runtime().blocking_pool().submit([work = std::move(work), outcome, resume, id]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    outcome->emplace();
                } else {
                    outcome->emplace(work());
                }
            } catch (...) {
                outcome->emplace(Unexpected(TaskJoinError{id, TaskJoinError::Kind::Panicked,
                                                          detail::describe_exception(std::current_exception())}));
            }
            resume();
        });
        if (!started) {
            outcome->emplace(Unexpected(TaskJoinError{id, TaskJoinError::Kind::Cancelled, std::nullopt}));
            resume();
        }
    };
    const auto& token = boost::asio::use_awaitable;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(initiate, token);
    // Taken out first: g++ 12 may destroy the frame's locals before a co_return operand is used.
    Outcome result = std::move(**outcome);
    co_return result;
}

template <class T>
T Runtime::block_on(boost::asio::awaitable<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    boost::asio::co_spawn(main_, std::move(task), [&](std::exception_ptr error, T result) {
        if (error)
            failure = error;
        else
            value.emplace(std::move(result));
        main_.stop();
    });
    main_.restart();
    main_.run();
    if (failure) fatal_stop(detail::describe_exception(failure));
    if (!value) fatal_stop("the main task did not complete");
    return std::move(*value);
}

}  // namespace kestrove
