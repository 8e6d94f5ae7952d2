/*
 * Assembles the record that describes one finished or started command and turns it into compact
 * JSON. The outcome is reduced to a short snake case name first, then build_usage_event joins it
 * with the command line, id, timestamp and optional duration, and serialize_usage_event writes the
 * result. Source, version, system and processor are not part of the record; they are constants
 * added while serializing. No state is kept between calls.
 */
#include "app/telemetry/event.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "app/about.h"
#include "app/core/errors.h"
#include "app/platform/system_name.h"
#include "app/telemetry/analytics_token.h"

namespace kestrove {
namespace {

constexpr std::string_view kEventSource = "kestrove-cli";
constexpr std::string_view kOs = platform::kSystemName;
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "unsupported processor architecture"
#endif

}  // namespace

UsageEvent build_usage_event(UsageCommandLine command_line, std::string installation_id,
                             std::string outcome, std::string timestamp,
                             std::optional<std::chrono::nanoseconds> duration, bool first_run) {
    UsageEvent event;
    // Empty in a build without an analytics token; the event is still built, and the posting code
    // refuses to send it.
    event.api_key = std::string(analytics_token());
    event.event = std::string(kUsageEventName);
    event.distinct_id = std::move(installation_id);
    event.timestamp = std::move(timestamp);
    event.properties.command = std::move(command_line.command);
    event.properties.flags = std::move(command_line.flags);
    event.properties.outcome = std::move(outcome);
    // Without a duration the field stays unset, and the JSON then has no duration_ms key rather
    // than a zero.
    if (duration) event.properties.duration_ms = duration_millis(*duration);
    event.properties.first_run = first_run;
    return event;
}

std::uint64_t duration_millis(std::chrono::nanoseconds duration) {
    // int64 nanoseconds divided by a million always fits; the u64 result cannot saturate.
    auto count = duration.count();
    // A negative count cast to unsigned would become a huge duration, so it stops here. Above zero
    // the division truncates: 1,999,999 ns gives 1.
    if (count <= 0) return 0;
    return static_cast<std::uint64_t>(count) / 1'000'000U;
}

std::string outcome_text(const UsageOutcome& outcome) {
    switch (outcome.kind) {
        case UsageOutcome::Kind::Ok: return "ok";
        case UsageOutcome::Kind::Started: return "started";
        case UsageOutcome::Kind::Failed: break;
    }
    // A Failed outcome that carries no error still gets a usable name.
    return outcome.error ? outcome_name(*outcome.error) : std::string("failed");
}

std::string outcome_name(const CliError& error) {
    if (const ApplicationError* application = error.application())
        return "application_" + to_snake_case(application->variant_name());
    return to_snake_case(error.variant_name());
}

// Each capital is treated alone, so "ReadFile" becomes "read_file" but "IOError" becomes
// "i_o_error". Renaming an error variant therefore changes the outcome text that is sent.
std::string to_snake_case(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            if (i != 0) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string, std::string> serialize_usage_event(const UsageEvent& event) {
    // The ordered variant keeps insertion order; the plain json type would sort the keys.
    nlohmann::ordered_json properties;
    properties["$process_person_profile"] = false;
    properties["source"] = kEventSource;
    properties["command"] = event.properties.command;
    // Created as an array up front so that a command without flags writes [] and not null.
    properties["flags"] = nlohmann::ordered_json::array();
    for (const auto& flag : event.properties.flags) properties["flags"].push_back(flag);
    properties["outcome"] = event.properties.outcome;
    if (event.properties.duration_ms) properties["duration_ms"] = *event.properties.duration_ms;
    properties["version"] = kProgramVersion;
    properties["os"] = kOs;
    properties["arch"] = kArch;
    if (event.properties.first_run) properties["first_run"] = true;

    nlohmann::ordered_json root;
    root["api_key"] = event.api_key;
    root["event"] = event.event;
    root["distinct_id"] = event.distinct_id;
    root["timestamp"] = event.timestamp;
    root["properties"] = std::move(properties);
    // dump throws on a string that is not valid UTF-8; the exception becomes an error value here,
    // and capture_usage_event then drops the event.
    try {
        std::string text;
        text.reserve(128);
        text = root.dump();
        return text;
    } catch (const nlohmann::json::exception& e) {
        return Unexpected(std::string(e.what()));
    }
}

}  // namespace kestrove
