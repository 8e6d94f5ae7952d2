#include "app/platform/config_directory.h"

#include <initguid.h>  // defines the folder ids here, so no uuid library is needed

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0') path = std::filesystem::path(folder);
    // Freed on failure too: the call may have allocated it.
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace

std::optional<std::filesystem::path> environment_path(const char* name) {
    // The C run time's getenv gives the ANSI code page: ask for UTF-16.
    const std::wstring wide_name = utf8_to_utf16(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> default_config_directory() {
    // Both folders must be known, though only the roaming one forms the path.
    if (!known_folder(FOLDERID_LocalAppData)) return std::nullopt;
    const auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / "brindlewax" / "kestrove" / "config";
}

}  // namespace kestrove::platform
