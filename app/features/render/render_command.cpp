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
#include "app/features/render/png_sinks.h"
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

// The number (from 0) of the one sheet that single-PNG output writes, out of `count`.
Result<std::size_t, ApplicationError> pick_sheet(std::uint64_t count, std::optional<std::uint64_t> requested) {
    if (requested) {
        if (*requested == 0 || *requested > count)
            return Unexpected(render_error::SheetOutOfRange{*requested, count});
        return static_cast<std::size_t>(*requested - 1);
    }
    if (count != 1) return Unexpected(render_error::MultipleSheets{count});
    return std::size_t{0};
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
// (InvalidRenderScale) under the standard limits (Render with the renderer's error), each
// sheet's PNG file going to its sink from `sinks`.
Result<RenderedInput, ApplicationError> render_loaded_input(const RenderRequest& request, render::SheetSinks& sinks) {
    std::string profile_id = request.settings.profile_id();
    const PrinterProfile* profile = KESTROVE_TRY(lookup_profile(profile_id));
    const render::RenderOptions options = KESTROVE_TRY(render_options(request.settings));
    if (request.oversize_length) {
        if (auto error = oversize_input_error(*request.oversize_length, options))
            return Unexpected(render_error::Render{failure_of(*error)});
    }
    auto output = render::render(request.bytes, *profile, options, sinks);
    if (!output) return Unexpected(render_error::Render{failure_of(output.error())});
    return RenderedInput{std::move(profile_id), std::move(*output)};
}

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

// After the render into `sheets` (which made `dir` and its parents): removes its
// "manifest.json", puts every sheet in place as "sheet-NNN.png" and then writes the manifest
// through ".manifest.json.tmp". A failure leaves the directory without "manifest.json".
Result<void, ApplicationError> write_output_directory(const std::filesystem::path& dir, OutputDirectorySinks& sheets,
                                                      std::size_t count) {
    if (const auto& created = sheets.created(); !created)
        return Unexpected(render_error::CreateOutputDirectory{dir, created.error()});
    sheets.keep_folders();

    const std::filesystem::path manifest_path = dir / "manifest.json";
    if (auto removed = platform::remove_file(manifest_path); !removed && removed.error().os_code != ENOENT)
        return Unexpected(render_error::WriteOutput{manifest_path, std::move(removed).error()});

    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = sheet_file_name(i + 1);
        if (auto committed = sheets.commit_sheet(i); !committed)
            return Unexpected(render_error::WriteOutput{dir / name, std::move(committed).error()});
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

// The profile line (unless the PNG goes to standard output) and the renderer's warnings.
void report_warnings(const RenderedInput& rendered, OutputMode mode) {
    if (mode != OutputMode::StandardOutput) write_stderr_line("Profile: " + rendered.profile_id);
    for (const auto& warning : rendered.output.warnings) write_stderr_line("warning: " + warning.message());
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
    const RenderRequest request{input.bytes, input.oversize_length, std::move(settings)};

    switch (mode) {
    case OutputMode::StandardOutput: {
        // Nothing reaches a terminal, and a pipe gets the whole file or nothing.
        const bool terminal = is_terminal(StandardStream::Output);
        SpooledPng spool;
        DiscardedPng discarded;
        OneSheetSinks sinks(args.sheet, terminal ? static_cast<render::PngSink&>(discarded) : spool);
        const RenderedInput rendered = KESTROVE_TRY(render_loaded_input(request, sinks));
        report_warnings(rendered, mode);
        KESTROVE_TRY(pick_sheet(rendered.output.sheets.size(), args.sheet));
        if (terminal) return Unexpected(render_error::BinaryOutputToTerminal{});
        if (auto written = spool.write_out(platform::write_standard_output); !written)
            return Unexpected(render_error::WriteStdout{std::move(written).error()});
        return {};
    }
    case OutputMode::File: {
        PngOutputFile output(*args.output, 0);
        OneSheetSinks sinks(args.sheet, output.sink());
        const RenderedInput rendered = KESTROVE_TRY(render_loaded_input(request, sinks));
        report_warnings(rendered, mode);
        KESTROVE_TRY(pick_sheet(rendered.output.sheets.size(), args.sheet));
        if (auto written = output.commit(); !written)
            return Unexpected(CliError(render_error::WriteOutput{*args.output, std::move(written).error()}));
        return {};
    }
    case OutputMode::Directory: {
        OutputDirectorySinks sheets(*args.output_dir);
        const RenderedInput rendered = KESTROVE_TRY(render_loaded_input(request, sheets));
        report_warnings(rendered, mode);
        KESTROVE_TRY(write_output_directory(*args.output_dir, sheets, rendered.output.sheets.size()));
        return {};
    }
    }
    return {};
}

}  // namespace kestrove
