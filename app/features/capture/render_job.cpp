#include "app/features/capture/render_job.h"

#include "app/features/capture/job_view.h"
#include "app/features/render/render_settings.h"

#include <algorithm>

namespace kestrove {

capture::StoredJob build_stored_job(render::TracedRenderOutput output) {
    capture::StoredJob job;
    job.profile_id = std::move(output.profile_id);
    for (const auto& warning : output.warnings) job.warnings.push_back(warning.message());
    job.sheets.reserve(output.sheets.size());
    for (std::size_t i = 0; i < output.sheets.size(); ++i) {
        auto& sheet = output.sheets[i];
        job.sheets.push_back(capture::StoredSheet{capture::sheet_name(i + 1, ".png"), std::move(sheet.png),
                                              sheet.surface.width_dots(), sheet.surface.height_dots()});
    }
    // Built once here: every request for the job copies these texts.
    job.trace_sheets = capture::build_trace_sheet_views(output.trace);
    job.style_defaults = output.style_defaults;
    return job;
}

namespace {

// The work a render in the light lane may do, checked by the renderer as it goes so that a job
// beyond it stops early and goes to the heavy lane: a sheet area, in subpixels, of a receipt of
// about half a metre at scale 3 (a few tens of megabytes of sheet), and the commands of twice as
// long a text receipt, each letter one (each command is also a view built for the job API, the
// larger part of the work of a job of many small commands: about 0.08 s for these).
constexpr std::uint64_t kLightRenderSubpixels = 24000000;
constexpr std::uint64_t kLightRenderCommands = 16384;

}  // namespace

CaptureRenderFunction make_capture_renderer(const PrinterProfile& profile, const render::RenderOptions& options) {
    auto light = options;
    const std::uint64_t scale = options.scale.value();
    light.limits.max_total_dots = std::min(options.limits.max_total_dots, kLightRenderSubpixels / (scale * scale));
    light.limits.max_commands = std::min(options.limits.max_commands, kLightRenderCommands);
    return [&profile, options, light](const capture::JobInput& input, RenderLane lane) -> CaptureRenderResult {
        // Only the first bytes of an oversized job are kept; its message names the whole length.
        if (auto error = oversize_input_error(input.total_length(), options))
            return Unexpected(CaptureRenderFailure{error->message()});
        const bool in_light_lane = lane == RenderLane::light;
        auto output = render::render_traced(input.bytes(), profile, in_light_lane ? light : options);
        if (!output) {
            // The light limits only end a render: within the real ones the job renders alike in
            // the heavy lane.
            const auto* limit = output.error().get_if<render::error::LimitExceeded>();
            const bool light_limit =
                limit && ((limit->kind == render::RenderLimitKind::TotalDots && limit->limit < options.limits.max_total_dots) ||
                          (limit->kind == render::RenderLimitKind::Commands && limit->limit < options.limits.max_commands));
            if (in_light_lane && light_limit) return Unexpected(CaptureRenderFailure{std::string(), true});
            return Unexpected(CaptureRenderFailure{output.error().message()});
        }
        return build_stored_job(std::move(*output));
    };
}

}  // namespace kestrove
