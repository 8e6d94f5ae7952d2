#include "app/features/capture/render_lanes.h"

#include <algorithm>
#include <thread>

namespace kestrove {

std::shared_ptr<RenderLanes> default_render_lanes() {
    // A light render is bounded; a heavy one may hold hundreds of megabytes at scale 3.
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    return std::make_shared<RenderLanes>(std::clamp<std::size_t>(cores / 4, 1, 2), 1, 256 * 1024);
}

}  // namespace kestrove
