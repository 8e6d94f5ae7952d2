#pragma once
// A path as text: the system's own bytes on Linux, UTF-8 on Windows, where paths are UTF-16
// (an unpaired surrogate there becomes U+FFFD, as any undecodable text does when shown).
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrove::platform {

std::string utf16_to_utf8(std::wstring_view text);
// UTF-8 to UTF-16; a byte that is not part of a valid sequence becomes U+FFFD.
std::wstring utf8_to_utf16(std::string_view text);

#ifdef _WIN32
inline std::string path_text(const std::filesystem::path& path) { return utf16_to_utf8(path.native()); }
// The path named by text (a command-line argument, an environment value), read as UTF-8.
inline std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(utf8_to_utf16(text)); }
// The same with "/" between the parts on every system.
inline std::string generic_path_text(const std::filesystem::path& path) {
    return utf16_to_utf8(path.generic_wstring());
}
#else
inline std::string path_text(const std::filesystem::path& path) { return path.native(); }
inline std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }
inline std::string generic_path_text(const std::filesystem::path& path) { return path.native(); }
#endif

}  // namespace kestrove::platform
