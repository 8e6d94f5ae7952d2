#include "app/platform/https_post.h"

#include "app/platform/path_text.h"

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace kestrove::platform {

namespace {

// WinHTTP's own description of its error codes, as the system words them, with the code.
std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) text = utf16_to_utf8(std::wstring_view(buffer, length));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && std::string_view("\r\n .").find(text.back()) != std::string_view::npos) text.pop_back();
    if (text.empty()) return fmt::format("WinHTTP error {}", code);
    return fmt::format("{} (WinHTTP error {})", text, code);
}

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

struct EventHandle {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EventHandle() = default;
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    ~EventHandle() {
        if (handle) CloseHandle(handle);
    }
};

// What the request's status callback (on a WinHTTP thread) hands back. It lives until the
// callback has seen the request handle close: nothing calls back after that.
struct Exchange {
    EventHandle answered;  // the head is in, or the request failed
    EventHandle closed;
    DWORD error = 0;
    DWORD status = 0;
    std::string body;  // WinHTTP reads it while it sends
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD what, LPVOID info, DWORD) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (!exchange) return;
    switch (what) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(request, nullptr)) {
            exchange->error = GetLastError();
            SetEvent(exchange->answered.handle);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
        // The final head: WinHTTP reads past 1xx answers itself. The body is never read.
        DWORD status = 0;
        DWORD size = sizeof status;
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            exchange->status = status;
        } else {
            exchange->error = GetLastError();
        }
        SetEvent(exchange->answered.handle);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        SetEvent(exchange->answered.handle);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        SetEvent(exchange->closed.handle);
        break;
    default:
        break;
    }
}

HINTERNET open_session() {
    // The system's proxy settings; older systems know only the WinHTTP-wide ones.
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER) {
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    return session;
}

// The scheme of `url` in lower case (RFC 3986: a letter, then letters, digits, "+", "-" or
// ".", then ":"), or nothing when it does not start with one.
std::optional<std::string> url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool letter = c >= 'a' && c <= 'z';
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return std::nullopt;
        scheme += c;
    }
    return scheme;
}

int timeout_ms(std::chrono::milliseconds limit) {
    using Rep = std::chrono::milliseconds::rep;
    return static_cast<int>(std::clamp<Rep>(limit.count(), 1, std::numeric_limits<int>::max()));
}

}  // namespace

Result<int, std::string> post_json(const std::string& url, std::string_view body,
                                   std::chrono::milliseconds time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const std::wstring wide_url = utf8_to_utf16(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    // The endpoint may come from the environment: only web URLs.
    const auto not_web = [&] { return Unexpected(fmt::format("the URL \"{}\" is neither http nor https", url)); };
    if (auto scheme = url_scheme(url); scheme && *scheme != "http" && *scheme != "https") return not_web();
    if (wide_url.empty() || !WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        return Unexpected(fmt::format("the URL \"{}\" is not valid", url));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return not_web();
    if (parts.dwHostNameLength == 0) return Unexpected(fmt::format("the URL \"{}\" names no host", url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";
    if (body.size() > std::numeric_limits<DWORD>::max()) {
        return Unexpected(std::string("the request body is too large"));
    }

    InternetHandle session(open_session());
    if (!session.handle) return Unexpected(std::string("could not create the HTTP client"));
    InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (!connection.handle) return Unexpected(error_text(GetLastError()));
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection.handle, L"POST", target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure);
    if (!request) return Unexpected(error_text(GetLastError()));

    // Owned by the callback's side until the request handle has closed.
    auto exchange = std::make_unique<Exchange>();
    if (!exchange->answered.handle || !exchange->closed.handle) {
        WinHttpCloseHandle(request);
        return Unexpected(std::string("could not create the HTTP client"));
    }
    exchange->body = body;
    Exchange* shared = exchange.get();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(shared);
    // A redirect is not followed, as the libcurl client does not follow one: its status is the answer.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // Each step's own limit too, so that a step still under way when the request is closed
    // at the deadline ends soon after it.
    const int each = timeout_ms(time_limit);
    DWORD each_ms = static_cast<DWORD>(each);
    const bool set_up =
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
        WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
        WinHttpSetTimeouts(request, each, each, each, each) &&
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &each_ms, sizeof each_ms) &&
        WinHttpSetStatusCallback(request, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) != WINHTTP_INVALID_STATUS_CALLBACK;
    if (!set_up) {
        // The callback comes last: without it nothing calls back, and the exchange may go.
        const DWORD code = GetLastError();
        WinHttpCloseHandle(request);
        return Unexpected(error_text(code));
    }

    std::string result_error;
    DWORD status = 0;
    static constexpr wchar_t kHeaders[] = L"Content-Type: application/json\r\n";
    if (!WinHttpSendRequest(request, kHeaders, static_cast<DWORD>(-1L), shared->body.data(),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), context)) {
        result_error = error_text(GetLastError());
    } else {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(timeout_ms(left)) : 0;
        // WinHTTP's own step limits end near the deadline too: both are the time limit.
        if (WaitForSingleObject(shared->answered.handle, wait) != WAIT_OBJECT_0 ||
            shared->error == ERROR_WINHTTP_TIMEOUT) {
            result_error = fmt::format("the request timed out after {} milliseconds", time_limit.count());
        } else if (shared->error != 0) {
            result_error = error_text(shared->error);
        } else {
            status = shared->status;
        }
    }
    // Closing cancels whatever is still under way; the last callback is the closing one.
    WinHttpCloseHandle(request);
    if (WaitForSingleObject(shared->closed.handle, 10000) != WAIT_OBJECT_0) {
        // A callback may still come: leave it a live exchange rather than a freed one.
        (void)exchange.release();
    }
    if (!result_error.empty()) return Unexpected(std::move(result_error));
    return static_cast<int>(status);
}

}  // namespace kestrove::platform
