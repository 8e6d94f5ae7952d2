#pragma once
// The UTF-8 form of one code point, through utf8proc: a value that is not a code point adds
// nothing.
#include <utf8proc.h>

#include <cstddef>
#include <string>

namespace kestrove {

inline void append_utf8_code_point(std::string& out, char32_t c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace kestrove
