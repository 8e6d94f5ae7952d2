/*
 * Reads environment variables as paths and derives the settings directory from them, with an empty
 * variable counting as unset.
 */
#include "app/platform/config_directory.h"

#include <cstdlib>

namespace kestrove::platform {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> default_config_directory() {
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (const auto xdg = environment_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return *xdg / "kestrove";
    // Unlike XDG_CONFIG_HOME, HOME is taken even when relative; /root gives
    // /root/.config/kestrove.
    if (const auto home = environment_path("HOME")) return *home / ".config" / "kestrove";
    return std::nullopt;
}

}  // namespace kestrove::platform
