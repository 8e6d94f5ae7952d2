#pragma once
// The `render` command: one ESC/POS input rendered with a catalog profile under the standard
// limits, written as one PNG (standard output or a file) or as an output directory of sheet
// files and "manifest.json".
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/core/command_result.h"
#include "app/features/render/render_settings.h"
#include "app/input/input_format.h"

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

}  // namespace kestrove
