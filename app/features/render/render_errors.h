#pragma once
// The render command: rendering, its scale and sheets, and writing the PNG output.
// The errors of this feature: one struct per kind; their names and messages are the table in
// render_errors.cpp (its rows in the order of the variants below).
#include "app/errors.h"

namespace kestrove {

namespace render_error {
struct Render {
    RenderFailure error;
};
// The renderer's own error value, shown as the renderer shows it.
struct InvalidRenderScale {
    std::uint32_t value = 0;
};
struct MultipleSheets {
    std::uint64_t count = 0;
};
struct SheetOutOfRange {
    std::uint64_t requested = 0;
    std::uint64_t available = 0;
};
struct WriteOutput {
    std::filesystem::path path;
    IoError source;
};
struct CreateOutputDirectory {
    std::filesystem::path path;
    IoError source;
};
struct SerializeManifest {
    JsonError error;
};
struct WriteStdout {
    IoError source;
};
struct BinaryOutputToTerminal {};
}  // namespace render_error

using RenderingError = std::variant<render_error::Render, render_error::InvalidRenderScale, render_error::MultipleSheets, render_error::SheetOutOfRange, render_error::WriteOutput, render_error::CreateOutputDirectory, render_error::SerializeManifest>;
using RenderingCliError = std::variant<render_error::WriteStdout, render_error::BinaryOutputToTerminal>;

namespace render_error {
template <class T>
    requires error_kind_of<T, RenderingError>
RenderingError family_of(const T&);
ErrorForm error_form(const RenderingError& error);
template <class T>
    requires error_kind_of<T, RenderingCliError>
RenderingCliError cli_family_of(const T&);
ErrorForm error_form(const RenderingCliError& error);
}  // namespace render_error

}  // namespace kestrove
