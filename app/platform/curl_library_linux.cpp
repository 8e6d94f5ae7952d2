/*
 * Opens libcurl at run time and looks up its functions by name, so that calls go through a table
 * of pointers. The table or the error text is built once and kept for the life of the process: a
 * failed load is not tried again.
 */
#include "app/platform/curl_library.h"

#include "app/platform/shared_library.h"

#include <type_traits>

namespace kestrove::platform {

namespace {

Result<CurlLibrary, std::string> load() {
    auto lib = SharedLibrary::open("libcurl.so.4");
    if (!lib) return Unexpected("could not load libcurl: " + lib.error());
    CurlLibrary api{};
    std::string missing;
    // The type asked for is the slot's own field type. Only the first failure is kept, and it
    // fails the whole load, so no half-filled table gets out.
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

}  // namespace

Result<const CurlLibrary*, std::string> curl_library() {
    // A function-local static: loaded once, by whichever thread comes first.
    static const Result<CurlLibrary, std::string> loaded = load();
    if (!loaded) return Unexpected(loaded.error());
    return &*loaded;
}

}  // namespace kestrove::platform
