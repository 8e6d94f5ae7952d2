/*
 * Turns the path's native UTF-16 into UTF-8 through the win32 helper.
 */
#include "app/platform/path_text.h"

#include "app/platform/utf16_windows.h"

namespace kestrove::platform {

std::string path_text(const std::filesystem::path& path) { return win32::utf8_of(path.native()); }

}  // namespace kestrove::platform
