#pragma once
// The lanes in which captured jobs are rendered.
#include <cstddef>
#include <memory>

#include "app/async/slots.h"

namespace kestrove {

// Where a captured job is rendered. Renders in the light lane are bounded (`light_input_bytes`
// of input, and a sheet area the render function sets); a job beyond either is rendered in the
// heavy lane, few at a time, so heavy jobs never add up in memory and never hold up the light
// ones queued behind them.
enum class RenderLane { light, heavy };

struct RenderLanes {
    RenderLanes(std::size_t light_renders, std::size_t heavy_renders, std::size_t light_input)
        : light(light_renders), heavy(heavy_renders), light_input_bytes(light_input) {}
    Slots light;
    Slots heavy;
    const std::size_t light_input_bytes;
};

// `serve`'s lanes: one or two light renders at once (by the cores), one heavy, light jobs up to
// 256 KiB.
std::shared_ptr<RenderLanes> default_render_lanes();

}  // namespace kestrove
