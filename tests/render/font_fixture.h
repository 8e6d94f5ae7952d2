#pragma once
// Characters of the built-in font that tests walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/charset.h"
#include "render/codepage.h"

namespace kestrove::render::testing {

// Every character a text byte can stand for: ASCII, the upper half of each code page and the
// national replacements.
inline std::vector<char32_t> reachable_characters() {
    std::vector<char32_t> out;
    for (char32_t c = 0x20; c <= 0x7E; ++c) out.push_back(c);
    for (std::size_t e = 0; e < kEncodingCount; ++e)
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            if (const auto c = decode_code_page_byte(static_cast<std::uint8_t>(byte), static_cast<Encoding>(e)))
                out.push_back(*c);
    for (std::uint8_t set = 0; set <= kMaxInternationalCharacterSet; ++set)
        for (int byte = 0x20; byte <= 0x7E; ++byte)
            if (const auto c = substitute_national_character(set, static_cast<std::uint8_t>(byte))) out.push_back(*c);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace kestrove::render::testing
