#pragma once
// UTF-8 <-> UTF-16 at the boundary of the Windows API, whose wide (...W) functions the
// Windows back ends call.
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::platform::win32 {

// `text` as UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring to_utf16(std::string_view text);

// `text` as UTF-8, or nothing when it holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view text);

}  // namespace kestrove::platform::win32
