/*
 * Fetches the name in two calls, first for its size, then for its text.
 */
#include "app/platform/host_name.h"

#include <windows.h>

#include <vector>

#include "app/platform/path_text.h"

namespace kestrove::platform {

std::optional<std::string> own_host_name() {
    DWORD size = 0;
    (void)GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::vector<wchar_t> name(size);
    // The first call's size counts the closing null, a successful second call's does not: 4, then
    // 3 for "abc".
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size) || size == 0) return std::nullopt;
    return utf16_to_utf8(std::wstring_view(name.data(), size));
}

}  // namespace kestrove::platform
