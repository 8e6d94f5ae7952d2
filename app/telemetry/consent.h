#pragma once
// Usage-data consent: the environment switches, the answer stored in "telemetry.toml", and
// the first-run question. The `telemetry` command uses the same pieces directly.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.h"
#include "app/telemetry/telemetry.h"
#include "render/result.h"

namespace kestrove {

// Which environment switch turns sharing off, if any.
enum class TelemetryEnvOverride { None, DoNotTrack, ProductVariable };

// DO_NOT_TRACK set to anything but "" or "0" wins; then KESTROVE_TELEMETRY equal to "0",
// "off" or "false" in any ASCII letter case. Values are not trimmed; a value that is not valid
// UTF-8 counts as unset.
TelemetryEnvOverride telemetry_env_override();

// The environment variable's value, or nullopt when it is unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

// The content of "telemetry.toml", fields in file order.
struct StoredDecision {
    bool enabled = false;
    std::string installation_id;  // UUID v4, hyphenated lower case
    std::string decided_at;       // RFC 3339 UTC, when the answer was last written

    bool operator==(const StoredDecision&) const = default;
};

inline constexpr std::string_view kTelemetrySettingsFileName = "telemetry.toml";

// The configuration directory joined with "telemetry.toml".
std::filesystem::path telemetry_settings_path(const std::filesystem::path& config_directory);

// Reads a stored decision from TOML text: `enabled` (boolean), `installation_id` and
// `decided_at` (strings) are required, other keys are ignored; an empty id is no decision.
std::optional<StoredDecision> parse_stored_decision(std::string_view text);

// The stored decision at `path`; every problem (missing, unreadable, not UTF-8, not TOML,
// missing or mistyped key, empty id, larger than any real settings file) is no decision.
std::optional<StoredDecision> load_telemetry_decision(const std::filesystem::path& path);

// The file text: three `key = value` lines. Fails when a text field is not valid UTF-8.
Result<std::string, std::string> serialize_stored_decision(const StoredDecision& decision);

// Stores `share` at `path`, keeping the installation id of a valid stored decision (else a new
// one) and stamping the current time; creates missing parent directories; replaces the file
// atomically. Returns the record written.
Result<StoredDecision, IoError> save_telemetry_decision(const std::filesystem::path& path, bool share);

// RFC 3339 in UTC: YYYY-MM-DDTHH:MM:SS, a fraction only when not zero (trailing zeros
// dropped), then "Z". Fails outside the years 0000 to 9999.
Result<std::string, std::string> format_rfc3339_utc(std::chrono::system_clock::time_point time);

// The notice written before the first-run question, ending with its empty line.
std::string consent_notice();

// The line a build without an analytics token adds where the user turns sharing on (after the
// notice, `telemetry on`, a `telemetry status` of "enabled"): the answer is kept, for a build
// that has a token, but this one sends nothing.
inline constexpr std::string_view kNoAnalyticsTokenNote =
    "Note: this build has no analytics token, so it sends no usage data.\n";

// What the first-run question needs from the outside world; the program's own wiring uses the
// terminal, tests substitute their own.
struct ConsentQuestionIo {
    enum class Answer { Yes, No, Cancelled, Failed };

    std::function<bool()> all_streams_are_terminals;  // stdin, stdout and stderr
    std::function<Answer()> ask;                      // "Share anonymous usage data?", default yes
    std::function<void(std::string_view)> write_error;  // standard error
    bool build_posts_usage_data = true;                 // false: the question is followed by the note
};

// Whether the command may ask the first-run question at all: never with --non-interactive,
// for `telemetry`, or for `print` and `render` reading standard input ("-", or `print`
// without SOURCE). The terminal test comes on top.
bool consent_question_allowed(const Cli& cli);

// The resolution after the command check: the switches, the stored decision in
// `config_directory` (absent: Undecided), then the question when `question_allowed` and the
// streams are terminals.
TelemetryConsent resolve_consent(const Result<std::filesystem::path, ApplicationError>& config_directory,
                                 bool question_allowed, ConsentQuestionIo& io);

}  // namespace kestrove
