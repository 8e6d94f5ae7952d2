#include "app/config/config_directory.h"

#include <cstdlib>

#include "app/platform/path_text.h"

namespace kestrove {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path, ApplicationError> config_directory() {
    if (const char* dir = non_empty_env("KESTROVE_CONFIG_DIR")) return platform::path_from_text(dir);
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return std::filesystem::path(xdg) / "kestrove";
    if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".config" / "kestrove";
    return Unexpected(ApplicationError::no_user_config_directory());
}

}  // namespace kestrove
