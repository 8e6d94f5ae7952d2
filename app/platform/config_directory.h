#pragma once
// Where the system keeps a user's settings, and environment values that name a path.
#include <filesystem>
#include <optional>

namespace kestrove::platform {

// The value of the environment variable `name` as a path, when it is set and not empty.
// On Windows the value is read as UTF-16, so that any file name comes through.
std::optional<std::filesystem::path> environment_path(const char* name);

// The program's settings directory by the system's rules, or nothing when the system names
// none. Linux: $XDG_CONFIG_HOME/kestrove when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/kestrove. Windows: the roaming application data folder + brindlewax\kestrove\config,
// and nothing unless the local application data folder is known too.
std::optional<std::filesystem::path> default_config_directory();

}  // namespace kestrove::platform
