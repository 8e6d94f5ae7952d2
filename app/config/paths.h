#pragma once
// How a settings file's name and directory are taken from its path. A path whose last
// component is "..", or a bare root, has no file name; "a/b/" and "a/b/." name "b".
#include <filesystem>

namespace kestrove {

// The final component, or `fallback` when the path has none.
std::filesystem::path file_name_or(const std::filesystem::path& path, const std::filesystem::path& fallback);
// The directory holding the path's final component; "." for a bare file name.
std::filesystem::path parent_or_current(const std::filesystem::path& path);

}  // namespace kestrove
