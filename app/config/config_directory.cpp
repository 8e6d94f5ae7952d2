/*
 * Takes the directory from the environment override first, then from the platform's default, and
 * reports one typed error when both are empty.
 */
#include "app/config/config_directory.h"

#include "app/platform/config_directory.h"

namespace kestrove {

Result<std::filesystem::path, ApplicationError> config_directory() {
    if (auto dir = platform::environment_path("KESTROVE_CONFIG_DIR")) return std::move(*dir);
    if (auto dir = platform::default_config_directory()) return std::move(*dir);
    return Unexpected(core_error::NoUserConfigDirectory{});
}

}  // namespace kestrove
