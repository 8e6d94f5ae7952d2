/*
 * Names, versions and describes the program in compile-time constants that including files share.
 */
#pragma once
#include <string_view>

namespace kestrove {
inline constexpr std::string_view kProgramName = "kestrove";
inline constexpr std::string_view kProgramVersion = "0.5.0";
inline constexpr std::string_view kProgramAbout = "The ESC/POS Tools and Workbench";
}  // namespace kestrove
