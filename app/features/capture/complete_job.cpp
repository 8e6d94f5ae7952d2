#include "app/features/capture/complete_job.h"

#include "app/core/command_output.h"
#include "app/platform/process_resources.h"

namespace kestrove {

namespace asio = boost::asio;

asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, std::vector<std::uint8_t> input,
                                            std::uint64_t total_length, std::optional<std::string_view> completion) {
    auto& lanes = *settings.render_lanes;
    auto lane = input.size() <= lanes.light_input_bytes || total_length > input.size() ? RenderLane::light
                                                                                       : RenderLane::heavy;
    std::optional<CaptureRenderResult> outcome;
    for (;;) {
        auto permit = co_await (lane == RenderLane::light ? lanes.light : lanes.heavy).acquire();
        auto render = settings.render;
        try {
            outcome = co_await settings.blocking([&render, &input, total_length, lane] {
                auto result = render(input, total_length, lane);
                // The sheets of a big job are freed by now; an idle serve keeps only its PNGs.
                platform::return_free_memory();
                return result;
            });
        } catch (...) {
            co_return;  // the render did not complete: nothing changes
        }
        if (!outcome || *outcome || !outcome->error().needs_heavy_lane || lane == RenderLane::heavy) break;
        lane = RenderLane::heavy;
    }
    if (!outcome) co_return;
    if (!*outcome) {
        write_error_text("warning: could not render captured job: " + outcome->error().message + "\n");
        co_await settings.store.store_render_error(std::move(outcome->error().message));
        co_return;
    }
    co_await settings.store.store_rendered_job(std::move(**outcome), std::move(input), completion);
}

}  // namespace kestrove
