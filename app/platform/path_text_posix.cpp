/*
 * Returns the path's native bytes as they are, without conversion.
 */
#include "app/platform/path_text.h"

namespace kestrove::platform {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace kestrove::platform
