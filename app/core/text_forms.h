#pragma once
// The forms in which text from outside, paths, ids and addresses are shown in messages, terminal
// lines, JSON and files: each form is written here once.
#include "app/core/named_values.h"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrove {

// A character that a text form writes as a short backslash escape.
struct ShortEscape {
    char32_t character;
    std::string_view form;
};
// The short escapes of each form, side by side: they differ on purpose, each as its readers expect.
// JSON and TOML strings (append_escaped_string).
inline constexpr std::array<ShortEscape, 7> kJsonShortEscapes{{
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"},
}};
// The job view (append_escape_default).
inline constexpr std::array<ShortEscape, 6> kJobViewShortEscapes{{
    {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\'', "\\'"}, {'"', "\\\""}, {'\\', "\\\\"},
}};
// Messages (quoted_form).
inline constexpr std::array<ShortEscape, 6> kQuotedFormShortEscapes{{
    {'\\', "\\\\"}, {'"', "\\\""}, {'\t', "\\t"}, {'\r', "\\r"}, {'\n', "\\n"}, {0, "\\0"},
}};
// The short escape of `c` in `escapes`, or nothing.
constexpr std::optional<std::string_view> short_escape(std::span<const ShortEscape> escapes, char32_t c) {
    for (const ShortEscape& escape : escapes)
        if (escape.character == c) return escape.form;
    return std::nullopt;
}

// Quoted form of outside text: double quotes, backslash escapes (\\ \" \t \r \n \0), and
// \u{hex} for characters that are not printable or that extend a grapheme. Bytes that are not
// valid UTF-8 are written as \xNN.
std::string quoted_form(std::string_view text);
std::string quoted_path(const std::filesystem::path& path);
// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per bad byte).
std::string lossy_utf8(std::string_view text);
// A path's text, with every invalid UTF-8 sequence replaced by U+FFFD: for JSON and files.
std::string path_utf8(const std::filesystem::path& path);
// Plain form of a path as messages and terminal lines show it: its text through
// escape_for_terminal, so a control character in it cannot reach the terminal.
std::string plain_path(const std::filesystem::path& path);
// "0x" and four lower-case hexadecimal digits (USB vendor and product ids).
std::string hex_id(std::uint16_t id);
// "0x" and two lower-case hexadecimal digits (USB endpoints).
std::string hex_endpoint(std::uint8_t endpoint);
// A USB device's ids as lsusb shows them: "vvvv:pppp", four lower-case hexadecimal digits each.
std::string usb_ids_text(std::uint16_t vendor_id, std::uint16_t product_id);
// IPv4 "a.b.c.d:port"; IPv6 "[addr]:port".
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address);

}  // namespace kestrove
