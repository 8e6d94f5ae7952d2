#pragma once
// UTF-8 through utf8proc: the form of one code point, the walk over a text and its check.
#include <utf8proc.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrove {

// A value that is not a code point adds nothing.
inline void append_utf8_code_point(std::string& out, char32_t c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Walks `text`: each well-formed character goes to `character(code_point, bytes)`, each byte that
// starts none to `stray(byte)`, which the walk then steps over alone.
template <class Character, class Stray>
void for_each_utf8(std::string_view text, Character character, Stray stray) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &code_point);
        if (n <= 0) {
            stray(static_cast<unsigned char>(*p));
            ++p;
            --left;
            continue;
        }
        character(static_cast<char32_t>(code_point),
                  std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)));
        p += n;
        left -= n;
    }
}

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &code_point);
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace kestrove
