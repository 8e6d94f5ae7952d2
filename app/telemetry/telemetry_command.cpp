// The `telemetry` command: show or change the stored usage-data answer.
#include "app/telemetry/telemetry_command.h"
#include "app/core/text_forms.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/core/command_output.h"
#include "app/config/config_directory.h"
#include "app/telemetry/analytics_token.h"
#include "app/telemetry/consent.h"
#include "app/core/terminal_text.h"
#include "app/telemetry/telemetry_errors.h"

namespace kestrove {
namespace {

// An environment switch hides the stored answer: with DO_NOT_TRACK set, a file that says enabled
// is still reported as "disabled by DO_NOT_TRACK". A settings file that cannot be read or parsed
// arrives as nullopt and so shows as undecided.
std::string_view state_text(TelemetryEnvOverride env, const std::optional<StoredDecision>& stored) {
    switch (env) {
        case TelemetryEnvOverride::DoNotTrack: return "disabled by DO_NOT_TRACK";
        case TelemetryEnvOverride::ProductVariable: return "disabled by KESTROVE_TELEMETRY";
        case TelemetryEnvOverride::None: break;
    }
    if (!stored) return "undecided";
    return stored->enabled ? "enabled" : "disabled";
}

// Call only with an active override; None would be answered with KESTROVE_TELEMETRY.
std::string_view variable_name(TelemetryEnvOverride env) {
    return env == TelemetryEnvOverride::DoNotTrack ? "DO_NOT_TRACK" : "KESTROVE_TELEMETRY";
}

}  // namespace

// Status only reads; every other command writes the file before anything is reported, so a failure
// to print leaves the new answer saved.
CommandResult run_telemetry_command(TelemetryCommand command) {
    auto directory = config_directory();
    if (!directory) return Unexpected(CliError(std::move(directory).error()));
    auto path = telemetry_settings_path(*directory);

    std::string report;
    if (command == TelemetryCommand::Status) {
        auto stored = load_telemetry_decision(path);
        auto env = telemetry_env_override();
        report += fmt::format("Usage data: {}\n", state_text(env, stored));
        // The id is read from the settings file, which anyone may have edited.
        if (stored) report += fmt::format("Installation ID: {}\n", escape_for_terminal(stored->installation_id));
        report += fmt::format("File: {}\n", plain_path(path));
        report += fmt::format("Details: {}\n", privacy_page_address());
        // Added only where sharing would otherwise be in effect, since a switch or a stored "no"
        // already explains why nothing is sent.
        if (stored && stored->enabled && env == TelemetryEnvOverride::None && !build_posts_usage_data()) {
            report += kNoAnalyticsTokenNote;
        }
        return write_command_output(report);
    }

    bool share = command == TelemetryCommand::On;
    // Turning sharing off and on again keeps the same installation id as long as the stored file
    // stays valid.
    auto saved = save_telemetry_decision(path, share);
    if (!saved) return Unexpected(telemetry_error::WriteTelemetrySettings{path, std::move(saved).error()});
    report += fmt::format("Usage data {}. Saved to {}.\n", saved->enabled ? "enabled" : "disabled",
                          plain_path(path));
    // The answer is saved even while a switch overrides it, and takes effect once the variable is
    // removed. This note also follows `telemetry off`, and it takes precedence over the missing
    // token note.
    if (auto env = telemetry_env_override(); env != TelemetryEnvOverride::None) {
        report += fmt::format("Note: {} is set, so nothing is shared while it stays set.\n", variable_name(env));
    } else if (saved->enabled && !build_posts_usage_data()) {
        report += kNoAnalyticsTokenNote;
    }
    return write_command_output(report);
}

}  // namespace kestrove
