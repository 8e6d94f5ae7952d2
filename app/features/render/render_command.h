#pragma once
// The `render` command: one ESC/POS input rendered with a catalog profile under the standard
// limits, written as one PNG (standard output or a file) or as an output directory of sheet
// files and "manifest.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_result.h"
#include "app/errors.h"
#include "app/features/render/render_settings.h"
#include "app/input/input_format.h"
#include "render/render.h"
#include "render/result.h"

namespace kestrove {

// What the command line fills for `render`.
struct RenderArgs {
    std::filesystem::path source;
    InputFormat format = InputFormat::Auto;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> output_dir;
    std::optional<std::uint64_t> sheet;
    RenderSettings settings;  // without a profile: the case's own, else the reference profile
};

// Runs to completion on the calling thread.
CommandResult run_render_command(RenderArgs args);

struct RenderRequest {
    std::span<const std::uint8_t> bytes;
    // Set when the input was longer than the input limit and only its head was read: the
    // stream's length, reported by the renderer's input-length failure.
    std::optional<std::uint64_t> oversize_length;
    RenderSettings settings;
};

struct RenderedInput {
    std::string profile_id;  // as requested
    render::RenderOutput output;
};

// Looks the profile up (UnknownProfile, LoadProfiles) and renders with the settings' options
// (InvalidRenderScale) under the standard limits (Render with the renderer's error).
Result<RenderedInput, ApplicationError> render_loaded_input(const RenderRequest& request);

// "sheet-001.png" for n = 1.
std::string sheet_file_name(std::size_t n);

// The manifest text: pretty JSON {"sheets": [...]} with two-space indentation and a final line
// feed.
Result<std::string, ApplicationError> output_manifest_text(const std::vector<std::string>& sheet_names);

// Creates `dir` (and its parents), removes its "manifest.json", writes every sheet as
// "sheet-NNN.png" and then the manifest through ".manifest.json.tmp". A failure leaves the
// directory without "manifest.json".
Result<void, ApplicationError> write_output_directory(const std::filesystem::path& dir,
                                                      const render::RenderOutput& output);

}  // namespace kestrove
