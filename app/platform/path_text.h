#pragma once
// A path as bytes for text: what error messages and file names built from a path start from.
#include <filesystem>
#include <string>

namespace kestrove::platform {

// Linux: the path's bytes as they are, which need not be UTF-8. Windows: the UTF-16 name in
// UTF-8, an unpaired surrogate becoming U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrove::platform
