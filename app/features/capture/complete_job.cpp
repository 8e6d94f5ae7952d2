#include "app/features/capture/complete_job.h"

#include "app/core/command_output.h"
#include "app/platform/process_resources.h"

namespace kestrove {

namespace asio = boost::asio;

asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, capture::SharedJobInput input,
                                            CapturedJobEnd end, std::uint64_t sender) {
    auto& lanes = *settings.render_lanes;
    auto lane = RenderLane::light;
    std::optional<CaptureRenderResult> outcome;
    for (;;) {
        // Two statements: GCC 12 mishandles a co_await of a conditional's temporary.
        std::optional<Slots::Permit> permit;
        if (lane == RenderLane::light) {
            permit.emplace(co_await lanes.light_turn(input->bytes().size()));
        } else {
            permit.emplace(co_await lanes.heavy_turn(sender));
        }
        auto render = settings.render;
        // The render reads the job's bytes where they are: the handle is shared, not copied. (A
        // named function: GCC 12 destroys a capturing temporary inside co_await twice.)
        std::function<CaptureRenderResult()> work = [&render, job = input, lane] {
            auto result = render(*job, lane);
            // The sheets of a big job are freed by now; an idle serve keeps only its PNGs.
            platform::return_free_memory();
            return result;
        };
        try {
            outcome = co_await settings.blocking(std::move(work));
        } catch (...) {
            co_return;  // the render did not complete: nothing changes
        }
        if (!outcome || *outcome || !outcome->error().needs_heavy_lane || lane == RenderLane::heavy) break;
        lane = RenderLane::heavy;
    }
    if (!outcome) co_return;
    if (!*outcome) {
        auto message = std::move(outcome->error().message);
        if (end.warning) message += " (" + *end.warning + ")";
        write_error_text("warning: could not render captured job: " + message + "\n");
        co_await settings.store.store_render_error(std::move(message));
        co_return;
    }
    auto job = std::move(**outcome);
    if (end.warning) job.warnings.insert(job.warnings.begin(), std::move(*end.warning));
    co_await settings.store.store_rendered_job(std::move(job), std::move(input), end.completion);
}

}  // namespace kestrove
