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

// The sheet area, in subpixels, that a render in the light lane may reach: a receipt of about
// half a metre at scale 3 (a few tens of megabytes of sheet). The renderer checks it as the
// sheet grows, so a job beyond it stops early and goes to the heavy lane.
constexpr std::uint64_t kLightRenderSubpixels = 24000000;

}  // namespace

CaptureRenderFunction make_capture_renderer(const PrinterProfile& profile, const render::RenderOptions& options) {
    auto light = options;
    const std::uint64_t scale = options.scale.value();
    light.limits.max_total_dots = std::min(options.limits.max_total_dots, kLightRenderSubpixels / (scale * scale));
    return [&profile, options, light](const std::vector<std::uint8_t>& input, std::uint64_t total_length,
                                      RenderLane lane) -> CaptureRenderResult {
        // Only the first bytes of an oversized job are kept; its message names the whole length.
        if (auto error = oversize_input_error(total_length, options)) return Unexpected(CaptureRenderFailure{error->message()});
        const bool in_light_lane = lane == RenderLane::light;
        auto output = render::render_traced(input, profile, in_light_lane ? light : options);
        if (!output) {
            // The limits only end a render: within the real ones the job renders alike in the heavy lane.
            const auto* limit = output.error().get_if<render::error::LimitExceeded>();
            if (in_light_lane && limit && limit->kind == render::RenderLimitKind::TotalDots &&
                limit->limit < options.limits.max_total_dots)
                return Unexpected(CaptureRenderFailure{std::string(), true});
            return Unexpected(CaptureRenderFailure{output.error().message()});
        }
        return build_stored_job(std::move(*output));
    };
}

}  // namespace kestrove
