// Which commands may ask the first-run question, and the terminal wiring of the question.
#include <cstdio>
#include <filesystem>
#include <variant>

#include "app/cli/args.h"
#include "app/config/config_directory.h"
#include "app/telemetry/consent.h"

namespace kestrove {
namespace {

// "-", also written "-/" or "-/.", the way path comparison by components sees it.
bool is_stdin_path(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    return parts.size() == 1 && parts.front() == "-";
}

}  // namespace

bool consent_question_allowed(const Cli& cli) {
    if (cli.non_interactive) return false;
    if (std::holds_alternative<TelemetryArgs>(cli.command)) return false;
    if (std::holds_alternative<SendTelemetryArgs>(cli.command)) return false;
    // Standard input carries the data: the answer would be read from the receipt bytes.
    if (const auto* print = std::get_if<PrintArgs>(&cli.command)) {
        return print->source && !is_stdin_path(*print->source);
    }
    if (const auto* render = std::get_if<RenderArgs>(&cli.command)) return !is_stdin_path(render->source);
    return true;
}

}  // namespace kestrove
