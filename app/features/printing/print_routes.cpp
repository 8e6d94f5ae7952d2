#include "app/features/printing/print_routes.h"
#include <string_view>
#include <variant>
#include <vector>
#include "app/core/errors.h"
#include "app/features/printing/target.h"
#include "app/http/api_error.h"
#include "render/result.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include <nlohmann/json.hpp>

#include "app/async/blocking.h"
#include "app/features/printers/printers_routes.h"
#include "app/features/printing/send.h"
#include "app/async/runtime.h"
#include "app/http/origin.h"
#include "app/features/printing/printing_errors.h"

namespace kestrove {

namespace {

struct ValidPrintRequest {
    std::string printer;  // as given, untrimmed
    std::vector<std::uint8_t> body;
};

}  // namespace

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kInvalid = "The print request is invalid.";
constexpr std::string_view kFailed = "The print job could not be sent.";

web::ApiError invalid_request() { return web::ApiError{400, "INVALID_REQUEST", std::string(kInvalid), std::nullopt}; }
web::ApiError print_failed() { return web::ApiError{500, "PRINT_FAILED", std::string(kFailed), std::nullopt}; }

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// White space as Unicode counts it, for the blank-printer check.
bool is_blank_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_blank(c)) { ++i; continue; }
        // U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
        const std::string_view rest = text.substr(i);
        static constexpr std::string_view kWide[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                     "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        bool matched = false;
        for (auto w : kWide) {
            if (rest.substr(0, w.size()) == w) { i += w.size(); matched = true; break; }
        }
        if (!matched && rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
            static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
            i += 3;
            matched = true;
        }
        if (!matched) return false;
    }
    return true;
}

std::string content_type_text(const web::HttpRequest& message) {
    auto it = message.find(http::field::content_type);
    if (it == message.end()) return {};
    const auto value = it->value();
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) return {};
    }
    return std::string(value);
}

// Waits for the printer's turn; cancelling the wait gives up the place in the queue.
asio::awaitable<PrinterLockGuard> lock_printer(PrintLocks& locks, const std::string& name) {
    std::shared_ptr<AsyncRwLock> lock;
    {
        std::lock_guard held(locks.mutex);
        auto& slot = locks.printers[name];
        if (!slot) slot = std::make_shared<AsyncRwLock>();
        lock = slot;
    }
    auto guard = co_await lock->write();
    co_return PrinterLockGuard(std::move(lock), std::move(guard));
}

// The query holds at most the key "printer", once. nullopt: the query cannot be read; the
// inner optional is the printer value (absent when not given).
std::optional<std::optional<std::string>> parse_print_query(const std::optional<std::string>& query) {
    std::optional<std::string> printer;
    if (!query) return printer;
    // A malformed escape stays as it is, so decoding never fails here.
    const auto pairs = web::decode_query_pairs(*query, web::MalformedEscape::Keep);
    for (const auto& [key, value] : *pairs) {
        if (key != "printer" || printer) return std::nullopt;
        printer = value;
    }
    return printer;
}

// The media type (before ";", trimmed) must be exactly application/octet-stream, then a
// printer that is not blank.
Result<ValidPrintRequest, web::ApiError> validate_print_request(std::string_view content_type,
                                                                const std::optional<std::string>& printer,
                                                                std::string_view body) {
    const std::string_view media = trim(content_type.substr(0, content_type.find(';')));
    if (media != "application/octet-stream")
        return Unexpected(web::ApiError{415, "UNSUPPORTED_MEDIA_TYPE", "Print requests must use application/octet-stream.", std::nullopt});
    if (!printer || is_blank_text(*printer))
        return Unexpected(web::ApiError{400, "PRINTER_REQUIRED", "Name a printer with ?printer=.", std::nullopt});
    return ValidPrintRequest{*printer, std::vector<std::uint8_t>(body.begin(), body.end())};
}

// 404 PRINTER_NOT_FOUND for UnknownConfiguredPrinter, else 500 PRINT_FAILED; the error is dropped.
web::ApiError print_error_response(const ApplicationError& error) {
    if (error.is<printing_error::UnknownConfiguredPrinter>())
        return web::ApiError{404, "PRINTER_NOT_FOUND", "The named printer is not configured.", std::nullopt};
    return print_failed();
}

// Sends the body to the printer; the guard is released when the job ends, whatever the outcome.
asio::awaitable<Result<void, ApplicationError>> run_print_job(PrinterConnection connection,
                                                              std::vector<std::uint8_t> body, PrinterLockGuard guard) {
    PrinterLockGuard held = std::move(guard);  // released when this task ends
    // Named: g++ 12 mishandles temporaries in a co_await expression.
    auto sending = send_job(std::move(connection), std::move(body));
    co_return co_await std::move(sending);
}

std::string serialize_print_accepted(std::string_view job_id) {
    nlohmann::json body = {{"job_id", std::string(job_id)}};
    return body.dump();
}

asio::awaitable<web::Reply> handle_print_request(web::Request& request) {
    const auto query = parse_print_query(request.query);
    if (!query) co_return web::api_error_response(invalid_request());
    if (request.body_status == web::BodyStatus::TooLarge)
        co_return web::api_error_response(
            web::ApiError{413, "PAYLOAD_TOO_LARGE", "Print requests must not exceed 8 MiB.", std::nullopt});
    auto valid = validate_print_request(content_type_text(request.message), *query, request.message.body());
    if (!valid) co_return web::api_error_response(std::move(valid).error());

    const std::shared_ptr<const PrintingState> state = web::context_state<PrintingState>(request);
    const std::shared_ptr<const PrintersState> printers = web::context_state<PrintersState>(request);
    if (!state || !printers || !state->print_locks || !state->print_job_counter)
        co_return web::api_error_response(print_failed());
    // Reading the inventory blocks: the blocking pool's work.
    auto resolve = [name = valid->printer, config = printers->config] {
        return resolve_configured_printer(name, config);
    };
    auto target = co_await on_blocking_pool(std::move(resolve));
    if (!target) co_return web::api_error_response(print_error_response(target.error()));

    // A client that goes away while this waits cancels the wait and leaves the queue.
    auto waiting = lock_printer(*state->print_locks, valid->printer);
    PrinterLockGuard guard = co_await std::move(waiting);

    // The job is its own task: it runs to its end even when this request is abandoned.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (has_current_runtime()) executor = current_runtime().worker_executor();
    auto job = run_print_job(std::move(target->connection), std::move(valid->body), std::move(guard));
    Result<void, ApplicationError> outcome = Unexpected(printing_error::PrintTaskFailed{TaskJoinError{}});
    try {
        // No cancellation slot: a client that goes away does not stop a job that has begun.
        auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
        auto running = asio::co_spawn(executor, std::move(job), token);
        outcome = co_await std::move(running);
    } catch (const std::exception&) {
        co_return web::api_error_response(print_failed());
    }
    if (!outcome) co_return web::api_error_response(print_failed());
    const std::uint64_t n = state->print_job_counter->fetch_add(1);
    co_return web::json_response(serialize_print_accepted("job-" + std::to_string(n)));
}

}  // namespace

web::Router print_routes() {
    web::Router router;
    web::RouteOptions options;
    options.body_limit = kPrintBodyLimit;
    options.handler_sees_oversized_body = true;
    options.api_origin = web::ApiOriginRule::Own;
    options.guards.push_back(web::origin_guard);
    router.post("/api/print", handle_print_request, std::move(options));
    return router;
}

}  // namespace kestrove
