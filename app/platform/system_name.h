#pragma once
// The operating system this program is built for, by the name its usage events give it.
#include <string_view>

namespace kestrove::platform {

#ifdef _WIN32
inline constexpr std::string_view kSystemName = "windows";
#else
inline constexpr std::string_view kSystemName = "linux";
#endif

}  // namespace kestrove::platform
