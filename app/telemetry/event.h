#pragma once
// The anonymous usage event of one command: what ran, which options were typed (names
// only), how it ended, how long it took, and the program's version and platform.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/telemetry.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::string_view kUsageEventName = "kestrove_cli_command";

// What the event takes from the parsed command line.
struct UsageCommandLine {
    std::string command;             // chosen subcommand names from the top, joined by " "
    std::vector<std::string> flags;  // long names of options typed on the command line, sorted, unique
};

// Walks the parse result from the root down the chosen subcommands, against the definition
// of cli_definition: the command path, and every matched argument whose value came from
// the command line and that has a long name (values and positionals never appear).
UsageCommandLine usage_command_line(const cli::ParseResult& matches);

struct UsageEventProperties {
    std::string command;
    std::vector<std::string> flags;
    std::string outcome;
    std::optional<std::uint64_t> duration_ms;
    bool first_run = false;  // written only when true
};

struct UsageEvent {
    std::string api_key;
    std::string event;
    std::string distinct_id;
    std::string timestamp;
    UsageEventProperties properties;
};

UsageEvent build_usage_event(UsageCommandLine command_line, std::string installation_id,
                             std::string outcome, std::string timestamp,
                             std::optional<std::chrono::nanoseconds> duration, bool first_run);

// Whole milliseconds, the remainder dropped; a negative duration counts as 0.
std::uint64_t duration_millis(std::chrono::nanoseconds duration);

// "ok", "started", or outcome_name of the error.
std::string outcome_text(const UsageOutcome& outcome);
// The error's variant name in snake case; for Application, "application_" and the inner
// program error's variant name.
std::string outcome_name(const CliError& error);
// An underscore before every ASCII capital but the first character, all capitals lowered.
std::string to_snake_case(std::string_view text);

// The compact JSON text, members in their fixed order. Fails on text that is not UTF-8.
Result<std::string, std::string> serialize_usage_event(const UsageEvent& event);

}  // namespace kestrove
