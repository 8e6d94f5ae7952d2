/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Undecodable input never stops a
 * conversion: it becomes U+FFFD, and reading goes on at the next unit or byte.
 */
#include "app/platform/path_text.h"

#include <cstdint>

#include "app/platform/utf8_text.h"

namespace kestrove::platform {

std::string utf16_to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
        // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8_code_point(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
}

std::wstring utf8_to_utf16(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Character c = decode_utf8_at(text, i);
        // A length of zero marks an invalid sequence; stepping over one byte keeps the loop
        // moving.
        if (c.length == 0) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        const char32_t cp = c.code_point;
        if (cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += c.length;
    }
    return out;
}

}  // namespace kestrove::platform
