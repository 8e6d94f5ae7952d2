#include "app/platform/https_post.h"

#include <curl/curl.h>

#include <memory>
#include <type_traits>

#include "app/platform/shared_library.h"

namespace kestrove::platform {

namespace {

// libcurl, loaded when the first usage event is posted (the detached sender, or debug mode):
// no other command loads it and the two dozen libraries it needs.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

Result<CurlLibrary, std::string> load() {
    auto lib = SharedLibrary::open("libcurl.so.4");
    if (!lib) return Unexpected("could not load libcurl: " + lib.error());
    CurlLibrary api{};
    std::string missing;
    auto bind = [&](auto& slot, const char* name) {
        auto found = lib->symbol<std::remove_reference_t<decltype(slot)>>(name);
        if (found)
            slot = *found;
        else if (missing.empty())
            missing = found.error();
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!missing.empty()) return Unexpected("could not load libcurl: " + missing);
    // A failed global set-up shows as a handle that cannot be made, as before.
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

// Loaded once per process, curl_global_init included; later calls return the same table or
// the same failure text. Safe to call from any thread.
Result<const CurlLibrary*, std::string> curl_library() {
    // A function-local static: loaded once, by whichever thread comes first.
    static const Result<CurlLibrary, std::string> loaded = load();
    if (!loaded) return Unexpected(loaded.error());
    return &*loaded;
}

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
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct CurlListDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

}  // namespace

Result<int, std::string> post_json(const std::string& url, std::string_view body,
                                   std::chrono::milliseconds time_limit) {
    auto library = curl_library();
    if (!library) return Unexpected(std::move(library).error());
    const CurlLibrary* lib = *library;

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
    lib->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    // The endpoint may come from the environment: only web URLs, and never file:// and friends.
    lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->easy_setopt(h, CURLOPT_URL, url.c_str());
    lib->easy_setopt(h, CURLOPT_POST, 1L);
    lib->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Never a null pointer: that would make libcurl read the body from standard input.
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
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
    return static_cast<int>(head.status);
}

}  // namespace kestrove::platform
