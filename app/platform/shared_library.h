#pragma once
// A shared library opened at run time, for what only some commands need (USB, the HTTP
// client of usage events): the others never load it nor the libraries behind it.
//
//   auto lib = platform::SharedLibrary::open("libcurl.so.4");
//   auto init = lib->symbol<CURL* (*)()>("curl_easy_init");
#include "render/result.h"

#include <string>

namespace kestrove::platform {

class SharedLibrary {
public:
    // Opens the library by its file name (the loader's search path); fails with dlerror's text.
    static Result<SharedLibrary, std::string> open(const char* file_name);

    // The address of `name`, or the loader's text when the library lacks it.
    template <class F>
    Result<F, std::string> symbol(const char* name) const {
        auto address = raw_symbol(name);
        if (!address) return Unexpected(std::move(address).error());
        return reinterpret_cast<F>(*address);
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    Result<void*, std::string> raw_symbol(const char* name) const;
    void* handle_;  // kept open until the process ends: its functions may be in use anywhere
};

}  // namespace kestrove::platform
