#pragma once
// The per-user directory of the program's settings files ("printers.toml",
// "telemetry.toml"). Only named here, never created; nothing is cached, so a changed
// environment takes effect at the next call.
#include <filesystem>

#include "app/core/errors.h"
#include "render/result.h"

namespace kestrove {

// KESTROVE_CONFIG_DIR when set and not empty (used unchanged), else
// $XDG_CONFIG_HOME/kestrove when XDG_CONFIG_HOME is absolute, else $HOME/.config/kestrove
// (on Windows the roaming application data folder + brindlewax\kestrove\config).
// Fails with NoUserConfigDirectory when none of these is available.
Result<std::filesystem::path, ApplicationError> config_directory();

}  // namespace kestrove
