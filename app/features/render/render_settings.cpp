/*
 * Turns the settings into what the renderer takes, filling in the reference profile id when none
 * is set and refusing a bad scale through the renderer's own check.
 */
#include "app/features/render/render_settings.h"

#include "app/features/profiles/model.h"
#include "app/features/render/render_errors.h"

namespace kestrove {

std::string RenderSettings::profile_id() const { return profile.value_or(std::string(kReferenceProfileId)); }

Result<render::RenderOptions, ApplicationError> render_options(const RenderSettings& settings) {
    auto scale = render::validate_render_scale(settings.scale);
    if (!scale) return Unexpected(render_error::InvalidRenderScale{scale.error()});
    return render::standard_render_options(*scale, settings.antialias());
}

std::optional<render::RenderError> oversize_input_error(std::uint64_t length, const render::RenderOptions& options) {
    // A length equal to the limit passes; one byte more gives LimitExceeded with both numbers.
    if (length <= options.limits.max_input_bytes) return std::nullopt;
    return render::RenderError(
        render::error::LimitExceeded{render::RenderLimitKind::InputBytes, length, options.limits.max_input_bytes});
}

}  // namespace kestrove
