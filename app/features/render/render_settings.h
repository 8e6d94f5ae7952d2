#pragma once
// What a render is made with, as `render` and `serve` take it from the command line: the
// profile, the scale and the anti-aliasing, carried whole to the renderer's options, the
// capture and the job store. A new render option is a field here, its entry in the command
// tree's render setting rows, and its use in render_options.
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/errors.h"
#include "render/render.h"
#include "render/result.h"

namespace kestrove {

struct RenderSettings {
    // A catalog profile id; absent: the reference profile (`render` first takes the case's own).
    std::optional<std::string> profile{};
    std::uint32_t scale = 1;  // subpixels per dot; render_options checks the range
    bool no_antialias = false;

    std::string profile_id() const;
    bool antialias() const { return !no_antialias; }
};

// The renderer's options for these settings under the standard limits; a scale outside 1 to 3
// fails with InvalidRenderScale.
Result<render::RenderOptions, ApplicationError> render_options(const RenderSettings& settings);

// For an input of which only the head was read: the renderer's own first failure, the input
// limit's, naming the input's whole `length`; nothing when the length is within the limit.
std::optional<render::RenderError> oversize_input_error(std::uint64_t length, const render::RenderOptions& options);

}  // namespace kestrove
