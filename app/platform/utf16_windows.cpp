/*
 * Each conversion calls the Windows converter twice, first without a buffer to learn the size and
 * then into a string of exactly that size. Lengths are passed explicitly, so the input needs no
 * terminating null and the result counts none.
 */
#include "app/platform/utf16_windows.h"

#include <windows.h>

#include <climits>

namespace kestrove::platform::win32 {

std::wstring to_utf16(std::string_view text) {
    // The API takes lengths as int, so longer text gives an empty result, just as empty text does.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
    // The API reports a zero length as a failure, so without this line empty text would come back
    // as nothing instead of an empty string.
    if (text.empty()) return std::string();
    if (text.size() > INT_MAX) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr,
                                           nullptr);
    if (size <= 0) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace kestrove::platform::win32
