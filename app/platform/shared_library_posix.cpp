#include "app/platform/shared_library.h"

#include <dlfcn.h>

namespace kestrove::platform {

namespace {
std::string loader_error(const char* fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}
}  // namespace

Result<SharedLibrary, std::string> SharedLibrary::open(const char* file_name) {
    // Every symbol resolved now, so that a broken library fails here and not in mid-call.
    void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Unexpected(loader_error(file_name));
    return SharedLibrary(handle);
}

Result<void*, std::string> SharedLibrary::raw_symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) return Unexpected(loader_error(name));
    return address;
}

}  // namespace kestrove::platform
