/*
 * Reads numbers, IPv4 addresses and USB identifiers out of text and trims Unicode white space. The
 * number readers share one digit loop, which checks the limit before each step, so a value never
 * passes its maximum on the way. Input must match to its last character: a stray sign, letter or
 * trailing byte fails the whole parse, and the out parameters are written only on success.
 */
#include "app/core/value_text.h"

#include "app/input/hex_text.h"

#include "app/platform/utf8_text.h"

#include <fmt/format.h>

namespace kestrove {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t decode_code_point(std::string_view text, std::size_t at, char32_t& cp) {
    const Utf8Character c = decode_utf8_at(text, at);
    if (c.length > 0) cp = c.code_point;
    return c.length;
}

std::optional<std::uint64_t> parse_unsigned_digits(std::string_view text, int radix, std::uint64_t max,
                                                   PlusSign plus) {
    if (plus == PlusSign::Allowed && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int d = radix == 16 ? hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        // Testing before the multiplication keeps the sum from wrapping. With max 65535 and radix
        // 10, value 6553 and digit 5 compare 6553 with 65530 / 10 = 6553 and pass; digit 6
        // compares it with 65529 / 10 = 6552 and is refused.
        if (value > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    }
    return value;
}

bool parse_unsigned_decimal(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    const auto value = parse_unsigned_digits(text, 10, max, PlusSign::Allowed);
    if (value) out = *value;
    return value.has_value();
}

std::optional<std::uint64_t> parse_decimal_or_hex(std::string_view text, std::uint64_t max) {
    // The prefix comes off before the sign is looked for, so "0x+1F" gives 31 while "+0x1F" fails
    // as decimal at the x. A bare "0x" leaves no digits and fails too.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_unsigned_digits(text.substr(2), 16, max, PlusSign::Allowed);
    return parse_unsigned_digits(text, 10, max, PlusSign::Allowed);
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    // Leading
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp = 0;
        std::size_t n = decode_code_point(text, start, cp);
        if (n == 0 || !is_unicode_white_space(cp)) break;
        start += n;
    }
    // Trailing: walk forward remembering the end of the last non-space character.
    std::size_t end = start, at = start;
    while (at < text.size()) {
        char32_t cp = 0;
        std::size_t n = decode_code_point(text, at, cp);
        // An invalid byte counts as one visible character, so the walk moves on and the byte is
        // kept.
        if (n == 0) n = 1, cp = 0xFFFD;
        at += n;
        if (!is_unicode_white_space(cp)) end = at;
    }
    return text.substr(start, end - start);
}

bool parse_ipv4(std::string_view text, std::uint32_t& out) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        std::size_t len = i - start;
        if (len == 0 || len > 3) return false;
        if (len > 1 && text[start] == '0') return false;
        unsigned octet = 0;
        for (std::size_t k = start; k < i; ++k) octet = octet * 10 + static_cast<unsigned>(text[k] - '0');
        if (octet > 255) return false;
        value = (value << 8) | octet;
        ++parts;
        // Leaves before a dot is looked for, so "1.2.3.4." ends with i on the last dot and fails
        // the length check below.
        if (parts == 4) break;
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
    if (i != text.size()) return false;
    out = value;
    return true;
}

Result<std::uint16_t, std::string> parse_usb_id(std::string_view text) {
    std::string_view trimmed = trim_unicode_white_space(text);
    const auto value = parse_decimal_or_hex(trimmed, 0xFFFF);
    if (!value)
        return Unexpected(fmt::format("expected a decimal or 0x-prefixed 16-bit USB identifier, found `{}`", text));
    return static_cast<std::uint16_t>(*value);
}

}  // namespace kestrove
