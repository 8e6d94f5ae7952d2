#include "app/config/paths.h"

#include <optional>
#include <vector>

namespace kestrove {
namespace {

// The components that name something: empty ones (a trailing separator) and "." are dropped.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

bool is_root(const std::filesystem::path& part) { return part.has_root_directory() && !part.has_relative_path(); }

// The final component, or nothing when the path has none.
std::optional<std::filesystem::path> final_component(const std::filesystem::path& path) {
    const auto parts = components(path);
    if (parts.empty() || parts.back() == ".." || is_root(parts.back())) return std::nullopt;
    return parts.back();
}

}  // namespace

std::filesystem::path file_name_or(const std::filesystem::path& path, const std::filesystem::path& fallback) {
    return final_component(path).value_or(fallback);
}

std::filesystem::path parent_or_current(const std::filesystem::path& path) {
    const auto parts = components(path);
    if (parts.empty() || is_root(parts.back())) return ".";
    std::filesystem::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace kestrove
