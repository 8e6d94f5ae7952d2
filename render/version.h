#pragma once
#include <string_view>

namespace kestrove::render {
// The renderer version reported with every render output.
inline constexpr std::string_view kRendererVersion = "0.5.0";
std::string_view renderer_version();
}  // namespace kestrove::render
