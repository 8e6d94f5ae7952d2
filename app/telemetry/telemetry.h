#pragma once
// Usage telemetry as `run` sees it: settle consent before the command, report one usage
// event after it (before it for `serve`), and post an event for the hidden
// `__send-telemetry` command. Nothing here ever fails from the caller's point of view
// except post_usage_event, whose outcome `run` ignores.
//
//   auto consent = resolve_telemetry_consent(cli);
//   if (consent.aborted()) co_return 130;
//   auto start = std::chrono::steady_clock::now();
//   auto result = co_await dispatch_command(std::move(cli));
//   co_await capture_usage_event(result ? UsageOutcome::ok() : UsageOutcome::failed(result.error()),
//                                std::chrono::steady_clock::now() - start, consent, matches);
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "render/result.h"

namespace kestrove {

struct Cli;          // app/cli: the parsed root record
class CliError;      // app/errors.h
namespace cli {
class ParseResult;   // app/cli: the parser's matches, per level, with value sources
}

// The usage-data decision of one run.
struct TelemetryConsent {
    enum class State { Enabled, Disabled, Undecided, Aborted };

    State state = State::Undecided;
    std::string installation_id;  // Enabled only: the stored id, sent as distinct_id
    bool first_run = false;       // Enabled only: the answer was given and saved in this run

    static TelemetryConsent enabled(std::string installation_id, bool first_run);
    static TelemetryConsent disabled() { return {State::Disabled, {}, false}; }
    static TelemetryConsent undecided() { return {State::Undecided, {}, false}; }
    static TelemetryConsent aborted_question() { return {State::Aborted, {}, false}; }

    bool is_enabled() const { return state == State::Enabled; }
    // The consent question was cancelled (Esc or Ctrl+C): `run` exits 130 before the command.
    bool aborted() const { return state == State::Aborted; }
};

// How a command ended. Failed refers to the runner's error, which must outlive the call.
struct UsageOutcome {
    enum class Kind { Ok, Started, Failed };

    Kind kind = Kind::Ok;
    const CliError* error = nullptr;  // Failed only

    static UsageOutcome ok() { return {Kind::Ok, nullptr}; }
    static UsageOutcome started() { return {Kind::Started, nullptr}; }
    static UsageOutcome failed(const CliError& error) { return {Kind::Failed, &error}; }
};

// Settles consent: the environment switches, then the answer stored in telemetry.toml, then
// (only at a terminal, never with --non-interactive, for `telemetry`, or when standard input
// carries the data) the one-time notice and question on standard error. Never fails.
TelemetryConsent resolve_telemetry_consent(const Cli& cli);

// Builds and delivers the usage event of one command when consent is Enabled: normally by
// starting a detached copy of the program with `__send-telemetry EVENT` and returning at once;
// with KESTROVE_TELEMETRY_DEBUG=1 by posting in process and writing the outcome to standard
// error. `elapsed` is absent only for the Started event of `serve`. Reports nothing back.
boost::asio::awaitable<void> capture_usage_event(UsageOutcome outcome,
                                                 std::optional<std::chrono::nanoseconds> elapsed,
                                                 const TelemetryConsent& consent,
                                                 const cli::ParseResult& matches);

// KESTROVE_TELEMETRY_ENDPOINT when set and not empty, else the built-in endpoint.
std::string telemetry_endpoint();

// Posts `event` unchanged as application/json to `endpoint` within 2 seconds. Fails on a
// bad URL, a transport error, the time limit, a status of 400 to 599, or a build without an
// analytics token (which never posts). The error is the client's text.
boost::asio::awaitable<Result<void, std::string>> post_usage_event(std::string endpoint,
                                                                   std::string event);

// The privacy page address (a build setting), shown by the consent notice, `telemetry status`
// and the long help of `telemetry`.
std::string_view privacy_page_address();

}  // namespace kestrove
