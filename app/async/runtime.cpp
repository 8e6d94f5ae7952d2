#include "app/async/runtime.h"

#include <chrono>

namespace kestrove {

namespace {
std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<std::uint64_t> g_task_ids{1};
constexpr auto kBlockingIdleTime = std::chrono::seconds(10);
}  // namespace

// ---------------------------------------------------------------- blocking pool

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
    if (idle_ == 0 && live_ < max_threads_) {
        std::thread thread([this] { worker(); });
        thread.detach();
        ++live_;
    } else {
        wake_.notify_one();
    }
    return true;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            continue;
        }
        ++idle_;
        bool woken = wake_.wait_for(lock, kBlockingIdleTime, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) break;  // idle long enough
    }
    if (--live_ == 0) all_done_.notify_all();
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queue_.clear();  // work that has not started is dropped
    wake_.notify_all();
    // Work already running is waited for.
    all_done_.wait(lock, [this] { return live_ == 0; });
}

// ---------------------------------------------------------------- run time

Runtime::Runtime() : main_(1), workers_(), blocking_(kMaxBlockingThreads) {}

Result<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads) {
    if (worker_threads == 0) worker_threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime;
    try {
        runtime.reset(new Runtime());
        runtime->worker_count_ = worker_threads;
        runtime->worker_guard_.emplace(runtime->workers_.get_executor());
    } catch (const std::exception& e) {
        return Unexpected(std::string(e.what()));
    }
    g_runtime.store(runtime.get());
    return runtime;
}

Runtime::~Runtime() {
    shutdown();
    Runtime* self = this;
    g_runtime.compare_exchange_strong(self, nullptr);
}

void Runtime::start_workers() {
    if (workers_started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(workers_mutex_);
    // After shutdown nothing runs again: the tasks handed over are dropped with the context.
    if (workers_started_.load(std::memory_order_relaxed) || shut_down_) return;
    try {
        for (std::size_t i = 0; i < worker_count_; ++i)
            worker_threads_.emplace_back([this] { workers_.run(); });
    } catch (const std::exception& e) {
        // The threads are part of building the run time, only deferred to their first use.
        fatal_stop(std::string("Failed building the Runtime: ") + e.what());
    }
    workers_started_.store(true, std::memory_order_release);
}

boost::asio::any_io_executor Runtime::worker_executor() {
    start_workers();
    return workers_.get_executor();
}

std::size_t Runtime::started_worker_threads() {
    std::lock_guard lock(workers_mutex_);
    return worker_threads_.size();
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(workers_mutex_);
        if (shut_down_) return;
        shut_down_ = true;
    }
    worker_guard_.reset();
    workers_.stop();
    for (std::thread& t : worker_threads_)
        if (t.joinable()) t.join();
    {
        std::lock_guard lock(workers_mutex_);
        worker_threads_.clear();
    }
    main_.stop();
    blocking_.shutdown();
    // The tasks still alive are dropped now. Frames of one context own sockets, timers and
    // strands of the other, so both contexts shut down (dropping their handlers) before
    // either is destroyed: a dropped frame never touches a service that is already gone.
    main_.shutdown();
    workers_.shutdown();
}

Runtime& current_runtime() {
    Runtime* runtime = g_runtime.load();
    if (!runtime) fatal_stop("there is no run time on this thread");
    return *runtime;
}

bool has_current_runtime() { return g_runtime.load() != nullptr; }

void spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(current_runtime().worker_executor(), std::move(task), boost::asio::detached);
}

std::uint64_t next_task_id() { return g_task_ids.fetch_add(1); }

namespace detail {
std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace detail

}  // namespace kestrove
