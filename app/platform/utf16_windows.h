#pragma once
// UTF-8 <-> UTF-16 at the boundary of the Windows API, which speaks UTF-16 (the ...W calls).
#include <string>
#include <string_view>

namespace kestrove::platform::win32 {

// UTF-16 text in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view text);
// UTF-8 text in UTF-16; an invalid sequence becomes U+FFFD.
std::wstring utf16_of(std::string_view text);

}  // namespace kestrove::platform::win32
