#include "app/telemetry/sink.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/platform/curl_library.h"
#include "app/platform/file_io.h"
#include "app/platform/spawn.h"
#include "app/telemetry/consent.h"
#include "app/telemetry/event.h"
#include "telemetry_settings.h"

namespace kestrove {
namespace {

constexpr long kPostTimeLimitMs = 2000;

struct ResponseHead {
    long status = 0;
    bool complete = false;  // the final (non-1xx) status line and its headers are in
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* head = static_cast<ResponseHead*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            long status = 0;
            for (char c : line.substr(space + 1, 3)) {
                if (c < '0' || c > '9') { status = 0; break; }
                status = status * 10 + (c - '0');
            }
            head->status = status;
        }
    } else if ((line == "\r\n" || line == "\n") && head->status >= 200) {
        head->complete = true;
    }
    return size * count;
}

// The body is not wanted: refusing it ends the transfer once the head is in.
std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

// Stops a transfer whose head is in but whose body never comes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ResponseHead*>(user)->complete ? 1 : 0;
}

struct CurlHandleDeleter {
    const platform::CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct CurlListDeleter {
    const platform::CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

}  // namespace

std::string_view privacy_page_address() { return telemetry_settings::kPrivacyPageUrl; }

std::string telemetry_endpoint() {
    if (auto value = environment_text("KESTROVE_TELEMETRY_ENDPOINT"); value && !value->empty()) return *value;
    return std::string(telemetry_settings::kDefaultEndpoint);
}

bool telemetry_debug_enabled() {
    auto value = environment_text("KESTROVE_TELEMETRY_DEBUG");
    return value && *value == "1";
}

Result<void, std::string> post_usage_event_blocking(const std::string& endpoint, const std::string& event) {
    if (telemetry_settings::kToken.empty()) {
        return Unexpected(std::string("this build has no analytics token, so nothing is posted"));
    }
    auto library = platform::curl_library();
    if (!library) return Unexpected(std::move(library).error());
    const platform::CurlLibrary* lib = *library;

    std::unique_ptr<CURL, CurlHandleDeleter> curl(lib->easy_init(), CurlHandleDeleter{lib});
    if (!curl) return Unexpected(std::string("could not create the HTTP client"));
    std::unique_ptr<curl_slist, CurlListDeleter> headers(
        lib->slist_append(nullptr, "Content-Type: application/json"), CurlListDeleter{lib});
    // No "Expect: 100-continue" round trip for a larger event text.
    if (headers && !lib->slist_append(headers.get(), "Expect:")) headers.reset();
    if (!headers) return Unexpected(std::string("could not create the HTTP client"));

    char error_text[CURL_ERROR_SIZE] = {};
    ResponseHead head;
    CURL* h = curl.get();
    lib->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(h, CURLOPT_TIMEOUT_MS, kPostTimeLimitMs);
    // The endpoint may come from the environment: only web URLs, and never file:// and friends.
    lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    lib->easy_setopt(h, CURLOPT_POST, 1L);
    lib->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, event.data());
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(event.size()));
    lib->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    lib->easy_setopt(h, CURLOPT_HEADERDATA, &head);
    lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib->easy_setopt(h, CURLOPT_XFERINFODATA, &head);
    lib->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = lib->easy_perform(h);
    if (!head.complete) {
        std::string text = error_text[0] != '\0' ? error_text : lib->easy_strerror(code);
        return Unexpected(text);
    }
    if (head.status >= 400 && head.status <= 599) {
        return Unexpected(fmt::format("the server answered with HTTP status {}", head.status));
    }
    return {};
}

boost::asio::awaitable<Result<void, std::string>> post_usage_event(std::string endpoint, std::string event) {
    // Only the hidden sender and debug mode post in process, and both are meant to wait for
    // the answer; there is nothing else for this thread to do meanwhile.
    co_return post_usage_event_blocking(endpoint, event);
}

Result<void, std::string> launch_telemetry_helper(const std::string& event_json) {
    auto started = platform::spawn_detached_self({"__send-telemetry", event_json});
    if (!started) return Unexpected(started.error().message());
    return {};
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
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        co_return;
    }
    // A build without a token posts nothing, so there is no sender to start.
    if (telemetry_settings::kToken.empty()) co_return;
    (void)launch_telemetry_helper(*json);
}

}  // namespace kestrove
