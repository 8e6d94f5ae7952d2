#pragma once
// The error families of the render command: rendering, its scale and sheets, and writing the PNG
// output.
// One struct per kind; RenderingError is what its shared services return, RenderingCliError what
// its commands return. Their names and messages are the table in render_errors.cpp, its rows in the
// order of the variants below.
#include "app/core/errors.h"
#include "render/render.h"

namespace kestrove {

namespace render_error {
// The renderer's own error values, shown as the renderer shows them.
struct Render {
    RenderFailure error;
};
struct InvalidRenderScale {
    render::InvalidRenderScale error;
};
struct MultipleSheets {
    std::uint64_t count = 0;
};
struct SheetOutOfRange {
    std::uint64_t requested = 0;
    std::uint64_t available = 0;
};
struct WriteOutput : PathFailure {};
struct CreateOutputDirectory : PathFailure {};
struct SerializeManifest {
    JsonError error;
};
struct WriteStdout : IoCause {};
struct BinaryOutputToTerminal {};
}  // namespace render_error

using RenderingError = std::variant<
    render_error::Render, render_error::InvalidRenderScale, render_error::MultipleSheets,
    render_error::SheetOutOfRange, render_error::WriteOutput, render_error::CreateOutputDirectory,
    render_error::SerializeManifest>;
using RenderingCliError = std::variant<render_error::WriteStdout, render_error::BinaryOutputToTerminal>;

namespace render_error {
KESTROVE_ERROR_FAMILY(RenderingError);
KESTROVE_CLI_ERROR_FAMILY(RenderingCliError);
}  // namespace render_error

}  // namespace kestrove
