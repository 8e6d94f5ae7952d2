#include "app/features/render/render_command.h"

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/features/profiles/catalog.h"
#include "app/core/command_output.h"
#include "app/features/profiles/model.h"
#include "app/input/input_source.h"
#include "app/platform/byte_streams.h"
#include "app/platform/console.h"
#include "app/platform/file_io.h"
#include "app/features/render/render_errors.h"
#include "render/render.h"

namespace kestrove {

namespace {

enum class OutputMode : std::uint8_t { StandardOutput, File, Directory };

RenderFailure failure_of(const render::RenderError& error) {
    return RenderFailure{error.message(), error.debug_string()};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void write_stderr_line(const std::string& line) { write_error_text(line + "\n"); }

// The one sheet that single-PNG output writes.
Result<const render::RenderedSheet*, ApplicationError> pick_sheet(const render::RenderOutput& output,
                                                                  std::optional<std::uint64_t> requested) {
    const std::uint64_t count = output.sheets.size();
    if (requested) {
        if (*requested == 0 || *requested > count)
            return Unexpected(render_error::SheetOutOfRange{*requested, count});
        return &output.sheets[static_cast<std::size_t>(*requested - 1)];
    }
    if (count != 1) return Unexpected(render_error::MultipleSheets{count});
    return &output.sheets.front();
}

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
Result<RenderedInput, ApplicationError> render_loaded_input(const RenderRequest& request) {
    std::string profile_id = request.settings.profile_id();
    const PrinterProfile* profile = KESTROVE_TRY(lookup_profile(profile_id));
    const render::RenderOptions options = KESTROVE_TRY(render_options(request.settings));
    if (request.oversize_length) {
        if (auto error = oversize_input_error(*request.oversize_length, options))
            return Unexpected(render_error::Render{failure_of(*error)});
    }
    auto output = render::render(request.bytes, *profile, options);
    if (!output) return Unexpected(render_error::Render{failure_of(output.error())});
    return RenderedInput{std::move(profile_id), std::move(*output)};
}

// "sheet-001.png" for n = 1.
std::string sheet_file_name(std::size_t n) { return fmt::format("sheet-{:03}.png", n); }

// The manifest text: pretty JSON {"sheets": [...]} with two-space indentation and a final line
// feed.
Result<std::string, ApplicationError> output_manifest_text(const std::vector<std::string>& sheet_names) {
    try {
        nlohmann::ordered_json manifest;
        manifest["sheets"] = nlohmann::ordered_json::array();
        for (const auto& name : sheet_names) manifest["sheets"].push_back(name);
        return manifest.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        return Unexpected(render_error::SerializeManifest{JsonError{e.what(), std::nullopt, std::nullopt}});
    }
}

// Creates `dir` (and its parents), removes its "manifest.json", writes every sheet as
// "sheet-NNN.png" and then the manifest through ".manifest.json.tmp". A failure leaves the
// directory without "manifest.json".
Result<void, ApplicationError> write_output_directory(const std::filesystem::path& dir,
                                                      const render::RenderOutput& output) {
    if (auto created = platform::create_directories(dir); !created)
        return Unexpected(render_error::CreateOutputDirectory{dir, std::move(created).error()});

    const std::filesystem::path manifest_path = dir / "manifest.json";
    if (auto removed = platform::remove_file(manifest_path); !removed && removed.error().os_code != ENOENT)
        return Unexpected(render_error::WriteOutput{manifest_path, std::move(removed).error()});

    std::vector<std::string> names;
    names.reserve(output.sheets.size());
    for (std::size_t i = 0; i < output.sheets.size(); ++i) {
        std::string name = sheet_file_name(i + 1);
        const std::filesystem::path sheet_path = dir / name;
        if (auto written = platform::write_whole_file(sheet_path, output.sheets[i].png); !written)
            return Unexpected(render_error::WriteOutput{sheet_path, std::move(written).error()});
        names.push_back(std::move(name));
    }

    const std::string text = KESTROVE_TRY(output_manifest_text(names));
    const std::filesystem::path temporary_path = dir / ".manifest.json.tmp";
    if (auto written = platform::write_whole_file(temporary_path, bytes_of(text)); !written)
        return Unexpected(render_error::WriteOutput{temporary_path, std::move(written).error()});
    if (auto renamed = platform::replace_file(temporary_path, manifest_path); !renamed)
        return Unexpected(render_error::WriteOutput{manifest_path, std::move(renamed).error()});
    return {};
}

}  // namespace

CommandResult run_render_command(RenderArgs args) {
    const OutputMode mode = args.output_dir ? OutputMode::Directory
                            : args.output && !is_standard_stream_path(*args.output) ? OutputMode::File
                                                                                     : OutputMode::StandardOutput;

    // The settings fail before the input is read.
    if (auto options = render_options(args.settings); !options) return Unexpected(CliError(std::move(options).error()));

    LoadedInput input = KESTROVE_TRY(load_input_source(args.source, args.format, render::kMaxInputBytes));

    RenderSettings settings = std::move(args.settings);
    if (!settings.profile) settings.profile = std::move(input.case_profile);
    const RenderedInput rendered =
        KESTROVE_TRY(render_loaded_input(RenderRequest{input.bytes, input.oversize_length, std::move(settings)}));
    // The input is no longer needed; large inputs should not stay beside the sheets.
    std::vector<std::uint8_t>().swap(input.bytes);

    if (mode != OutputMode::StandardOutput) write_stderr_line("Profile: " + rendered.profile_id);
    for (const auto& warning : rendered.output.warnings) write_stderr_line("warning: " + warning.message());

    switch (mode) {
    case OutputMode::StandardOutput: {
        const render::RenderedSheet* sheet = KESTROVE_TRY(pick_sheet(rendered.output, args.sheet));
        if (is_terminal(StandardStream::Output)) return Unexpected(render_error::BinaryOutputToTerminal{});
        if (auto written = platform::write_standard_output(sheet->png); !written)
            return Unexpected(render_error::WriteStdout{std::move(written).error()});
        return {};
    }
    case OutputMode::File: {
        const render::RenderedSheet* sheet = KESTROVE_TRY(pick_sheet(rendered.output, args.sheet));
        if (auto written = platform::write_whole_file(*args.output, sheet->png); !written)
            return Unexpected(CliError(render_error::WriteOutput{*args.output, std::move(written).error()}));
        return {};
    }
    case OutputMode::Directory:
        KESTROVE_TRY(write_output_directory(*args.output_dir, rendered.output));
        return {};
    }
    return {};
}

}  // namespace kestrove
