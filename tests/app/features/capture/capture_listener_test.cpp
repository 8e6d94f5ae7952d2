// The virtual IP printer in-process: real TCP on loopback, a fake render function injected
// into the capture, and the real web server answering /api/status meanwhile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <filesystem>

#include "app/core/text_forms.h"
#include "app/features/capture/capture_listener.h"
#include "app/http/listen.h"
#include "app/http/server.h"
#include "app/features/capture/jobs_routes.h"
#include "app/features/serve/status_routes.h"
#include "app/features/serve/web_state.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using boost::asio::ip::tcp;

struct RenderCall {
    std::string input;
    std::uint64_t total;
};

class Capture : public ::testing::Test {
protected:
    void start(std::optional<IdleTimeout> idle, std::size_t max_kept = 16777217,
               std::shared_ptr<CaptureBudget> budget = nullptr) {
        store_ = capture::new_job_store(RenderSettings{.profile = "REFERENCE"});
        auto listener = bind_first_free_port_on(io_.get_executor(), std::nullopt, 1, 0);  // empty range
        ASSERT_FALSE(listener);
        auto bound = bind_first_free_port_on(io_.get_executor(),
                                             tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), 0, 0);
        ASSERT_TRUE(bound);
        printer_port_ = bound->local_endpoint().port();
        CaptureSettings settings;
        settings.store = store_;
        settings.idle_timeout = idle;
        settings.max_kept_bytes = max_kept;
        settings.blocking = executor_blocking_runner(pool_.get_executor());
        settings.render_lanes = std::make_shared<RenderLanes>(2, 1, 16 * 1024);
        settings.budget = std::move(budget);
        settings.render = [this](const capture::JobInput& input, RenderLane) -> CaptureRenderResult {
            std::string text(input.bytes().begin(), input.bytes().end());
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({text, input.total_length()});
            }
            if (text.starts_with("FAIL"))
                return Unexpected(CaptureRenderFailure{"unsupported data byte 0x00 at byte offset 4"});
            // A job that renders until the test lets it go.
            if (text.starts_with("SLOW")) slow_render_done_.wait();
            capture::StoredJob job;
            job.profile_id = "REFERENCE";
            job.sheets.push_back(capture::StoredSheet{"sheet-001.png", {'P', 'N', 'G'}, 576, 10});
            job.trace_sheets.assign(1, {});
            return job;
        };
        capture_ = spawn_capture_listener(std::move(*bound), std::move(settings));

        // The status and job routes of the web server, on the same store.
        auto web = bind_first_free_port_on(io_.get_executor(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), 0, 0);
        ASSERT_TRUE(web);
        web_port_ = web->local_endpoint().port();
        auto router = std::make_shared<web::Router>();
        router->merge(serve::status_routes());
        router->merge(capture::jobs_routes());
        auto state = std::make_shared<serve::WebState>();
        state->job_store = store_;
        state->status.virtual_printer = tcp::endpoint(boost::asio::ip::address_v4::loopback(), printer_port_);
        auto [sender, receiver] = web::ShutdownFlag::make(false);
        shutdown_ = std::move(sender);
        state->shutdown = receiver;
        server_ = std::make_shared<web::HttpServer>(std::move(*web), router, state);
        server_done_ = boost::asio::co_spawn(io_,
                              [server = server_, receiver]() mutable -> boost::asio::awaitable<void> {
                                  auto stop = [](web::ShutdownFlag::Receiver r) -> boost::asio::awaitable<void> {
                                      while (!r.borrow_and_update())
                                          if (!co_await r.changed()) break;
                                  };
                                  (void)co_await server->run(stop(receiver));
                              },
                              boost::asio::use_future);
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        try {
            slow_render_.set_value();  // a slow render left waiting by a failed test ends
        } catch (const std::future_error&) {
        }
        capture_.abort();
        // The loop stops with event streams still open: their tasks go with the context.
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        pool_.join();
    }

    capture::JobStoreState snapshot() {
        auto f = boost::asio::co_spawn(io_, [store = store_]() -> boost::asio::awaitable<capture::JobStoreState> {
            auto view = co_await store.read();
            co_return *view;
        }, boost::asio::use_future);
        return f.get();
    }
    std::vector<RenderCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Starts with a budget whose spool is in a folder of the test's own, unless `limits` names one.
    std::shared_ptr<CaptureBudget> start_budgeted(CaptureBudget::Limits limits, std::size_t max_kept = 16777217) {
        if (limits.spool_folder.empty()) limits.spool_folder = spool_folder_.path();
        auto budget = std::make_shared<CaptureBudget>(limits);
        start(std::nullopt, max_kept, budget);
        return budget;
    }
    // The stored job keeps its input: once a small receipt replaced it, nothing is spooled.
    void expect_spool_empty_after_a_receipt(const CaptureBudget& budget) {
        const auto stored = snapshot().jobs_processed;
        testing::send_and_close(printer_port_, "a last receipt");
        ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == stored + 1; }));
        EXPECT_TRUE(eventually([&] { return budget.spool->used() == 0; })) << budget.spool->used();
    }
    std::string input_of(const capture::JobStoreState& s) {
        return s.input ? std::string(s.input->bytes().begin(), s.input->bytes().end()) : std::string("(none)");
    }

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
    boost::asio::thread_pool pool_{4};
    std::vector<std::thread> threads_;
    capture::JobStore store_;
    CaptureTask capture_;
    std::shared_ptr<web::HttpServer> server_;
    std::future<void> server_done_;
    web::ShutdownFlag::Sender shutdown_;
    std::uint16_t printer_port_ = 0, web_port_ = 0;
    std::mutex mutex_;
    std::vector<RenderCall> calls_;
    testing::TempDir spool_folder_;
    std::promise<void> slow_render_;
    std::shared_future<void> slow_render_done_ = slow_render_.get_future().share();
};

TEST_F(Capture, JobInPiecesEndsAtIdleTimeoutAndLaterBytesStartANewJob) {
    start(IdleTimeout{0, 300000000});
    testing::RawConnection client(printer_port_);
    client.send("ab");
    std::this_thread::sleep_for(100ms);
    client.send("cd");
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    auto first = snapshot();
    EXPECT_EQ(input_of(first), "abcd");
    EXPECT_EQ(first.completion.value_or(""), "timeout");
    EXPECT_EQ(first.job_id, 1u);
    EXPECT_EQ(first.receiving, 0u);

    client.send("ef");  // the connection stayed open
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 2; }));
    EXPECT_EQ(input_of(snapshot()), "ef");
    client.close();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(snapshot().jobs_processed, 2u);  // closing without new bytes makes no job
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Capture, WithoutIdleTimeoutAJobEndsWhenTheClientCloses) {
    start(std::nullopt);
    testing::RawConnection client(printer_port_);
    client.send("slow ");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(snapshot().jobs_processed, 0u);
    EXPECT_EQ(snapshot().receiving, 1u);
    EXPECT_EQ(testing::http_get(web_port_, "/api/status").body.find(R"("state":"receiving")") != std::string::npos, true);
    client.send("job");
    client.close();
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    auto s = snapshot();
    EXPECT_EQ(input_of(s), "slow job");
    EXPECT_EQ(s.completion.value_or(""), "closed");
    EXPECT_EQ(s.receiving, 0u);
}

TEST_F(Capture, StatusStreamCarriesEachChange) {
    start(std::nullopt);
    testing::RawConnection stream(web_port_);
    stream.send("GET /api/status/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port_) + "\r\n\r\n");
    ASSERT_TRUE(stream.read_until("\"jobs_processed\":0", 5s)) << stream.received();
    testing::send_and_close(printer_port_, "job");
    EXPECT_TRUE(stream.read_until("\"jobs_processed\":1", 5s)) << stream.received();
}

TEST_F(Capture, ConnectAndCloseLeavesNoTrace) {
    start(IdleTimeout{0, 100000000});
    { testing::RawConnection client(printer_port_); }
    std::this_thread::sleep_for(300ms);
    auto s = snapshot();
    EXPECT_EQ(s.jobs_processed, 0u);
    EXPECT_EQ(s.receiving, 0u);
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Capture, RenderFailureWarnsAndKeepsThePreviousJob) {
    start(std::nullopt);
    testing::send_and_close(printer_port_, "good");
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    ::testing::internal::CaptureStderr();
    testing::send_and_close(printer_port_, "FAIL!");
    const bool failed = eventually([&] { return snapshot().error.has_value(); });
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(err, "warning: could not render captured job: unsupported data byte 0x00 at byte offset 4\n");
    auto s = snapshot();
    EXPECT_EQ(*s.error, "unsupported data byte 0x00 at byte offset 4");
    EXPECT_EQ(s.job_id, 1u);
    EXPECT_EQ(s.jobs_processed, 1u);
    EXPECT_EQ(input_of(s), "good");
    EXPECT_EQ(s.receiving, 0u);
    auto current = testing::http_get(web_port_, "/api/jobs/current");
    EXPECT_NE(current.body.find(R"("error":"unsupported data byte 0x00 at byte offset 4","job":{"id":"1")"), std::string::npos)
        << current.body;
}

TEST_F(Capture, OversizedJobKeepsOnlyTheLimitAndCountsTheRest) {
    start(std::nullopt, 101);
    testing::send_and_close(printer_port_, std::string(100000, 'x'));
    ASSERT_TRUE(eventually([&] { return calls().size() == 1; }));
    EXPECT_EQ(calls()[0].input.size(), 101u);
    EXPECT_EQ(calls()[0].total, 100000u);
}

TEST_F(Capture, FiftyClientsAtOnceAreAllRenderedWhileStatusAnswers) {
    start(IdleTimeout{5, 0});
    std::atomic<bool> done{false};
    std::atomic<int> status_answers{0}, status_failures{0};
    // At least one request, even where the thread first runs after the last job is stored.
    std::thread poller([&] {
        do {
            try {
                if (testing::http_get(web_port_, "/api/status").status == 200) ++status_answers;
            } catch (...) {
                ++status_failures;
            }
            std::this_thread::sleep_for(5ms);
        } while (!done);
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i)
        clients.emplace_back([&, i] { testing::send_and_close(printer_port_, "job " + std::to_string(i) + std::string(20000, '.')); });
    for (auto& c : clients) c.join();
    const bool all = eventually([&] { return snapshot().jobs_processed == 50; }, 20s);
    done = true;
    poller.join();
    ASSERT_TRUE(all) << snapshot().jobs_processed;
    auto s = snapshot();
    EXPECT_EQ(s.job_id, 50u);
    EXPECT_EQ(s.receiving, 0u);
    EXPECT_EQ(calls().size(), 50u);
    EXPECT_GT(status_answers.load(), 0);
    EXPECT_EQ(status_failures.load(), 0);
    EXPECT_NE(testing::http_get(web_port_, "/api/status").body.find(R"("jobs_processed":50)"), std::string::npos);
}

}  // namespace
}  // namespace kestrove

namespace kestrove {
namespace {

// Entries of a folder: a spool file has no name there, nor leaves one.
std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST_F(Capture, AFloodOfLargeJobsIsSpooledWithinItsBudgetAndEveryJobIsWhole) {
    // Four places, 1 KiB of each job in memory, a spool for about one large job.
    constexpr std::size_t kLarge = 200 * 1024;
    constexpr std::size_t kMaxKept = 256 * 1024;
    auto budget = start_budgeted({.connections = 4, .head_bytes = 1024, .spool_bytes = 150 * 1024}, kMaxKept);
    constexpr int kFlood = 8, kSmall = 4;
    std::vector<std::thread> senders;
    for (int i = 0; i < kFlood; ++i)
        senders.emplace_back([&, i] { testing::send_and_close(printer_port_, std::string(kLarge, static_cast<char>('A' + i))); });
    for (int i = 0; i < kSmall; ++i)
        senders.emplace_back([&, i] { testing::send_and_close(printer_port_, "small " + std::to_string(i)); });
    for (auto& t : senders) t.join();
    ASSERT_TRUE(eventually([&] { return calls().size() == kFlood + kSmall; }, 30s)) << calls().size();
    std::set<std::string> small;
    int large = 0;
    for (const auto& c : calls()) {
        if (c.total == kLarge) {
            ++large;
            EXPECT_TRUE(c.input == std::string(kLarge, c.input.front())) << "a large job was cut";
        } else {
            small.insert(c.input);
        }
    }
    EXPECT_EQ(large, kFlood);
    EXPECT_EQ(small, (std::set<std::string>{"small 0", "small 1", "small 2", "small 3"}));
    // The budget, and beyond it the oldest job only (up to the most a job keeps).
    EXPECT_LE(budget->spool->peak(), 150 * 1024 + kMaxKept);
    expect_spool_empty_after_a_receipt(*budget);
    EXPECT_EQ(entries_in(spool_folder_.path()), 0u);
}

TEST_F(Capture, ASenderThatPausesOrTricklesKeepsItsJobWhileOthersWaitForTheSpool) {
    // A spool for one large job: a sender that stops for a while beside another large job keeps
    // its job whole; the other waits (its connection is not read) and is whole too.
    auto budget = start_budgeted({.connections = 8, .head_bytes = 1024, .spool_bytes = 64 * 1024});
    std::string held;
    for (int i = 0; held.size() < 100 * 1024; ++i) held += std::string(4096, static_cast<char>('a' + i % 26));
    testing::RawConnection holder(printer_port_);
    holder.send(held.substr(0, 80 * 1024));
    ASSERT_TRUE(eventually([&] { return budget->spool->used() >= 64 * 1024; })) << budget->spool->used();
    std::thread waiter([&] { testing::send_and_close(printer_port_, std::string(100 * 1024, 'w')); });
    std::this_thread::sleep_for(300ms);  // the holder's pause, not a synchronisation
    EXPECT_TRUE(calls().empty());
    for (std::size_t at = 80 * 1024; at < held.size(); at += 512) {
        holder.send(held.substr(at, 512));
        std::this_thread::sleep_for(5ms);  // the trickle's rate
    }
    holder.close();
    waiter.join();
    ASSERT_TRUE(eventually([&] { return calls().size() == 2 && snapshot().jobs_processed == 2; })) << calls().size();
    // Both renders may run at once: either may come first.
    std::set<std::string> rendered{calls()[0].input, calls()[1].input};
    EXPECT_TRUE(rendered.contains(held)) << "the holder's job was cut";
    EXPECT_TRUE(rendered.contains(std::string(100 * 1024, 'w'))) << "the waiter's job was cut";
    EXPECT_EQ(snapshot().completion.value_or(""), "closed");
    expect_spool_empty_after_a_receipt(*budget);
}

TEST_F(Capture, LargeJobsThatFitTheSpoolTogetherAreReadAtOnce) {
    // Three jobs of 200 KiB in a spool of 4 MiB: none of them waits for another.
    auto budget = start_budgeted({.connections = 8, .head_bytes = 1024, .spool_bytes = 4 * 1024 * 1024}, 1024 * 1024);
    std::vector<std::unique_ptr<testing::RawConnection>> senders;
    for (int i = 0; i < 3; ++i) {
        senders.push_back(std::make_unique<testing::RawConnection>(printer_port_));
        senders.back()->send(std::string(200 * 1024, static_cast<char>('A' + i)));
    }
    // Every byte of the three is spooled (but each one's last piece, kept for its next write)
    // while all three connections stay open.
    ASSERT_TRUE(eventually([&] { return budget->spool->used() == 3 * 199 * 1024; })) << budget->spool->used();
    EXPECT_TRUE(calls().empty());
    for (auto& s : senders) s->close();
    ASSERT_TRUE(eventually([&] { return calls().size() == 3; })) << calls().size();
    for (const auto& c : calls()) EXPECT_EQ(c.input, std::string(200 * 1024, c.input.front()));
}

TEST_F(Capture, AJobThatCannotBeSpooledTakesTheFailurePathWhole) {
    const auto missing = spool_folder_.path() / "missing";
    start_budgeted({.connections = 8, .head_bytes = 1024, .spool_bytes = 1024 * 1024, .spool_folder = missing});
    testing::send_and_close(printer_port_, "good");
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    ::testing::internal::CaptureStderr();
    testing::send_and_close(printer_port_, std::string(4096, 'x'));
    const bool failed = eventually([&] { return snapshot().error.has_value() && snapshot().receiving == 0; });
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    const std::string message = "the job's bytes could not be kept: making a temporary file in " + quoted_path(missing) +
                                " failed: " + testing::missing_directory_cause();
    EXPECT_EQ(err, "warning: could not render captured job: " + message + "\n");
    EXPECT_EQ(*snapshot().error, message);
    // Nothing of the job was rendered or stored.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(input_of(snapshot()), "good");
}

TEST_F(Capture, WhenEveryPlaceIsTakenTheConnectionSilentLongestEndsEarlyWithItsJob) {
    // Two places; a connection is closed for another once silent for 200 ms.
    start_budgeted({.connections = 2, .silence_before_closing = 200ms});
    testing::RawConnection first(printer_port_);
    first.send("first, unfinished");
    ASSERT_TRUE(eventually([&] { return snapshot().receiving == 1; }));
    testing::RawConnection second(printer_port_);
    second.send("second");
    ASSERT_TRUE(eventually([&] { return snapshot().receiving == 2; }));
    // The third takes the place of the first, silent longest; its job is stored as it stood,
    // without a completion and with the job warning.
    testing::RawConnection third(printer_port_);
    EXPECT_TRUE(first.read_until_closed(10s));
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    const auto ended = snapshot();
    EXPECT_EQ(input_of(ended), "first, unfinished");
    EXPECT_FALSE(ended.completion);
    ASSERT_EQ(ended.jobs.size(), 1u);
    EXPECT_EQ(ended.jobs[0]->warnings, std::vector<std::string>{"ended early: every connection place was taken"});
    third.send("third");
    third.close();
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 2; }));
    EXPECT_EQ(input_of(snapshot()), "third");
    EXPECT_EQ(snapshot().completion.value_or(""), "closed");
    // The second was not silent longest: its job goes on.
    second.send(" job");
    second.close();
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 3; }));
    EXPECT_EQ(input_of(snapshot()), "second job");
}


TEST_F(Capture, AJobWaitingForItsRenderGivesItsPlaceToANewConnectionAtOnce) {
    // Two places, and a connection silent for less than a minute is never asked to close.
    start_budgeted({.connections = 2, .silence_before_closing = 60s});
    // The first sender's job is sent whole; its render takes until the end of the test.
    testing::RawConnection rendering(printer_port_);
    rendering.send("SLOW job");
    rendering.shutdown_send();
    ASSERT_TRUE(eventually([&] { return calls().size() == 1; }));
    testing::RawConnection other(printer_port_);
    other.send("other, unfinished");
    ASSERT_TRUE(eventually([&] { return snapshot().receiving == 2; }));
    // A third connection gets the first one's place: that connection closes, its render goes on.
    testing::RawConnection third(printer_port_);
    EXPECT_TRUE(rendering.read_until_closed(10s));
    third.send("third");
    third.close();
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 1; }));
    EXPECT_EQ(input_of(snapshot()), "third");
    slow_render_.set_value();
    ASSERT_TRUE(eventually([&] { return snapshot().jobs_processed == 2; }));
    EXPECT_EQ(input_of(snapshot()), "SLOW job");
    EXPECT_EQ(snapshot().completion.value_or(""), "closed");
}

}  // namespace
}  // namespace kestrove
