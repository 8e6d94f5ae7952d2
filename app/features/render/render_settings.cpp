#include "app/features/render/render_settings.h"

#include "app/features/profiles/model.h"

namespace kestrove {

std::string RenderSettings::profile_id() const { return profile.value_or(std::string(kReferenceProfileId)); }

Result<render::RenderOptions, ApplicationError> render_options(const RenderSettings& settings) {
    auto scale = render::validate_render_scale(settings.scale);
    if (!scale) return Unexpected(ApplicationError::from_invalid_render_scale(scale.error()));
    return render::standard_render_options(*scale, settings.antialias());
}

}  // namespace kestrove
