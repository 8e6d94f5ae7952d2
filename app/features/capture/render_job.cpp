#include "app/features/capture/render_job.h"

#include "app/features/capture/job_view.h"
#include "app/features/render/render_settings.h"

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

CaptureRenderFunction make_capture_renderer(const PrinterProfile& profile, const render::RenderOptions& options) {
    return [&profile, options](const std::vector<std::uint8_t>& input,
                               std::uint64_t total_length) -> Result<capture::StoredJob, std::string> {
        // Only the first bytes of an oversized job are kept; its message names the whole length.
        if (auto error = oversize_input_error(total_length, options)) return Unexpected(error->message());
        auto output = render::render_traced(input, profile, options);
        if (!output) return Unexpected(output.error().message());
        return build_stored_job(std::move(*output));
    };
}

}  // namespace kestrove
