#include "app/telemetry/sink.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/platform/file_io.h"
#include "app/core/command_output.h"
#include "app/platform/https_post.h"
#include "app/platform/spawn.h"
#include "app/telemetry/analytics_token.h"
#include "app/telemetry/consent.h"
#include "app/telemetry/event.h"
#include "telemetry_settings.h"

namespace kestrove {
namespace {

constexpr std::chrono::milliseconds kPostTimeLimit{2000};

// True only when KESTROVE_TELEMETRY_DEBUG is exactly "1".
bool telemetry_debug_enabled() {
    auto value = environment_text("KESTROVE_TELEMETRY_DEBUG");
    return value && *value == "1";
}

// Starts `kestrove __send-telemetry EVENT` detached and returns at once.
Result<void, std::string> launch_telemetry_helper(const std::string& event_json) {
    auto started = platform::spawn_detached_self({"__send-telemetry", event_json});
    if (!started) return Unexpected(started.error().message());
    return {};
}

}  // namespace

std::string_view privacy_page_address() { return telemetry_settings::kPrivacyPageUrl; }

std::string telemetry_endpoint() {
    if (auto value = environment_text("KESTROVE_TELEMETRY_ENDPOINT"); value && !value->empty()) return *value;
    return std::string(telemetry_settings::kDefaultEndpoint);
}

Result<void, std::string> post_usage_event_blocking(const std::string& endpoint, const std::string& event) {
    if (analytics_token().empty()) {
        return Unexpected(std::string("this build has no analytics token, so nothing is posted"));
    }
    auto status = platform::post_json(endpoint, event, kPostTimeLimit);
    if (!status) return Unexpected(std::move(status).error());
    if (*status >= 400 && *status <= 599) {
        return Unexpected(fmt::format("the server answered with HTTP status {}", *status));
    }
    return {};
}

boost::asio::awaitable<Result<void, std::string>> post_usage_event(std::string endpoint, std::string event) {
    // Only the hidden sender and debug mode post in process, and both are meant to wait for
    // the answer; there is nothing else for this thread to do meanwhile.
    co_return post_usage_event_blocking(endpoint, event);
}

boost::asio::awaitable<void> capture_usage_event(UsageOutcome outcome,
                                                 std::optional<std::chrono::nanoseconds> elapsed,
                                                 const TelemetryConsent& consent,
                                                 const cli::ParseResult& matches) {
    if (!consent.is_enabled()) co_return;
    std::string timestamp = format_rfc3339_utc(std::chrono::system_clock::now()).value_or(std::string());
    UsageEvent event = build_usage_event(usage_command_line(matches), consent.installation_id,
                                         outcome_text(outcome), std::move(timestamp), elapsed,
                                         consent.first_run);
    auto json = serialize_usage_event(event);
    if (!json) co_return;

    bool debug = telemetry_debug_enabled();
    // As the first process of a container, a detached child would be nobody's to reap.
    if (debug || platform::current_process_id() == 1) {
        std::string endpoint = telemetry_endpoint();
        auto posted = co_await post_usage_event(endpoint, *json);
        if (debug) {
            std::string line = posted ? fmt::format("telemetry: sent {} to {}\n", kUsageEventName, endpoint)
                                      : fmt::format("telemetry: not sent to {}: {}\n", endpoint, posted.error());
            write_error_text(line);
        }
        co_return;
    }
    // A build without a token posts nothing, so there is no sender to start.
    if (analytics_token().empty()) co_return;
    (void)launch_telemetry_helper(*json);
}

}  // namespace kestrove
