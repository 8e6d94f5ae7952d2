// What the store keeps of a finished job: its completion, or for a job that ended early none and
// the reason among its warnings (or in its failure text); and the job's bytes as one handle.
#include "app/features/capture/complete_job.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;

constexpr const char* kEndedEarly = "ended early: every connection place was taken";

class CompleteJob : public ::testing::Test {
protected:
    CompleteJob() {
        settings_.store = capture::new_job_store(RenderSettings{.profile = "REFERENCE"});
        settings_.blocking = executor_blocking_runner(pool_.get_executor());
        settings_.render_lanes = std::make_shared<RenderLanes>(1, 1, 16 * 1024);
        // Renders "FAIL..." as a failure, anything else as a job with one render warning; a job
        // of more than 4 bytes asks for the heavy lane in the light one.
        settings_.render = [this](const capture::JobInput& input, RenderLane lane) -> CaptureRenderResult {
            lanes_.push_back(lane);
            rendered_from_ = input.bytes().data();
            const std::string text(input.bytes().begin(), input.bytes().end());
            if (lane == RenderLane::light && text.size() > 4) return Unexpected(CaptureRenderFailure{"", true});
            if (text.starts_with("FAIL")) return Unexpected(CaptureRenderFailure{"truncated GS v 0 command at byte offset 4"});
            capture::StoredJob job;
            job.profile_id = "REFERENCE";
            job.warnings.push_back("a render warning");
            return job;
        };
    }
    ~CompleteJob() override { pool_.join(); }

    void complete(const capture::SharedJobInput& input, CapturedJobEnd end) {
        auto done = asio::co_spawn(io_, complete_captured_job(settings_, input, std::move(end), 1), asio::use_future);
        io_.run();
        io_.restart();
        done.get();
    }
    capture::JobStoreState state() {
        auto done = asio::co_spawn(io_, [store = settings_.store]() -> asio::awaitable<capture::JobStoreState> {
            auto view = co_await store.read();
            co_return *view;
        }, asio::use_future);
        io_.run();
        io_.restart();
        return done.get();
    }

    asio::io_context io_;
    asio::thread_pool pool_{1};
    CaptureSettings settings_;
    std::vector<RenderLane> lanes_;
    const std::uint8_t* rendered_from_ = nullptr;
};

TEST_F(CompleteJob, AJobThatEndedEarlyIsStoredWithoutACompletionAndWithItsReasonFirst) {
    complete(capture::job_input_in_memory({'A', '\n'}), CapturedJobEnd{"closed", std::nullopt});
    auto s = state();
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_EQ(s.completion, std::optional<std::string_view>("closed"));
    EXPECT_EQ(s.jobs.front()->warnings, (std::vector<std::string>{"a render warning"}));

    complete(capture::job_input_in_memory({'B', '\n'}), CapturedJobEnd{std::nullopt, kEndedEarly});
    s = state();
    EXPECT_EQ(s.job_id, 2u);
    EXPECT_FALSE(s.completion);
    EXPECT_EQ(s.jobs.front()->warnings, (std::vector<std::string>{kEndedEarly, "a render warning"}));
}

TEST_F(CompleteJob, AJobThatEndedEarlyAndFailsSaysSoInItsFailure) {
    complete(capture::job_input_in_memory({'F', 'A', 'I', 'L'}), CapturedJobEnd{std::nullopt, kEndedEarly});
    const auto s = state();
    EXPECT_TRUE(s.jobs.empty());
    EXPECT_EQ(s.error, std::optional<std::string>(std::string("truncated GS v 0 command at byte offset 4 (") + kEndedEarly + ")"));
}

// The render, in either lane, and the store read the one handle the capture made.
TEST_F(CompleteJob, TheJobsBytesAreRenderedAndKeptWhereTheyAre) {
    const auto input = capture::job_input_in_memory(std::vector<std::uint8_t>(100, 'x'), 250);
    complete(input, CapturedJobEnd{"timeout", std::nullopt});
    EXPECT_EQ(lanes_, (std::vector<RenderLane>{RenderLane::light, RenderLane::heavy}));
    EXPECT_EQ(rendered_from_, input->bytes().data());
    const auto s = state();
    EXPECT_EQ(s.input, input);
    EXPECT_EQ(s.input->total_length(), 250u);
}

}  // namespace
}  // namespace kestrove
