#pragma once
// libcurl, loaded when the first usage event is posted (the detached sender, or debug mode):
// no other command loads it and the two dozen libraries it needs.
#include "render/result.h"

#include <curl/curl.h>

#include <string>

namespace kestrove::platform {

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

// Loaded once per process, curl_global_init included; later calls return the same table or
// the same failure text. Safe to call from any thread.
Result<const CurlLibrary*, std::string> curl_library();

}  // namespace kestrove::platform
