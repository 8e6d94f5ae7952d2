#pragma once
// Plain values read from text, shared by the command line and the features: unsigned decimals,
// 16-bit USB identifiers, dotted IPv4 addresses, and Unicode white space.
#include "render/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// Decodes the code point at byte `at`; returns its byte length, or 0 for an invalid sequence.
std::size_t decode_code_point(std::string_view text, std::size_t at, char32_t& cp);

// Whether a number's digits may follow one "+".
enum class PlusSign : std::uint8_t { Refused, Allowed };

// Digits alone of the radix (10, or 16 in either letter case), leading zeros allowed, no
// more than `max`; one "+" before them only where allowed. Every number the program reads
// from text comes through here.
std::optional<std::uint64_t> parse_unsigned_digits(std::string_view text, int radix, std::uint64_t max,
                                                   PlusSign plus);

// Unsigned decimal with an optional "+", leading zeros allowed, no more than `max`.
bool parse_unsigned_decimal(std::string_view text, std::uint64_t max, std::uint64_t& out);

// Decimal, or hexadecimal after "0x"/"0X", with one optional "+" directly before the digits;
// no more than `max`.
std::optional<std::uint64_t> parse_decimal_or_hex(std::string_view text, std::uint64_t max);

// Decimal or 0x-prefixed hexadecimal 16-bit USB identifier, surrounding white space ignored;
// the reason names the text as typed.
Result<std::uint16_t, std::string> parse_usb_id(std::string_view text);

// Strict dotted-decimal IPv4 (four parts, no leading zeros); host byte order.
bool parse_ipv4(std::string_view text, std::uint32_t& out);

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kestrove
