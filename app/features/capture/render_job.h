#pragma once
// Rendering a captured job with the serve settings' options, into what the job store keeps.
#include <cstdint>
#include <string>
#include <vector>

#include "app/features/capture/capture_listener.h"
#include "app/features/capture/job_store.h"
#include "render/profile.h"
#include "render/render.h"
#include "render/trace.h"

namespace kestrove {

// What the store keeps of a render: warning texts, the sheets' PNG files and sizes (named
// sheet-001.png, ...), the command views per trace group and the style defaults.
capture::StoredJob build_stored_job(render::TracedRenderOutput output);

// The render function of the capture, rendering with `options` (render_options of the serve
// settings); in the light lane, a job that goes beyond a light render's work (its commands or
// its sheet area) asks for the heavy lane. A job longer than the input limit fails with the renderer's input-length
// message carrying the job's full length.
CaptureRenderFunction make_capture_renderer(const PrinterProfile& profile, const render::RenderOptions& options);

}  // namespace kestrove
