/*
 * Builds the text forms by walking the input once with for_each_utf8, which hands valid characters
 * to one callback and bad bytes to the other. The quoted and lossy forms differ only in what those
 * callbacks append. Paths are first turned into text by the platform, then take one of these forms
 * or the terminal's escaping.
 */
#include "app/core/text_forms.h"

#include "app/platform/path_text.h"
#include "app/platform/utf8_text.h"
#include "app/core/terminal_text.h"

#include <fmt/format.h>

namespace kestrove {

namespace {

// A combining character would attach itself to the quote or the previous character.
bool needs_unicode_escape(char32_t cp) { return is_invisible(cp) || extends_grapheme(cp); }

}  // namespace

std::string quoted_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for_each_utf8(
        text,
        [&](char32_t cp, std::string_view bytes) {
            // The short table is tried first, so NUL comes out as \0 whatever the next test says.
            // A tab followed by the stray byte FF gives \t\xff.
            if (const auto escape = short_escape(kQuotedFormShortEscapes, cp))
                out += *escape;
            else if (needs_unicode_escape(cp))
                out += unicode_escape(cp);
            else
                out += bytes;
        },
        [&](unsigned char byte) { out += fmt::format("\\x{:02x}", static_cast<unsigned>(byte)); });
    out += '"';
    return out;
}

std::string quoted_path(const std::filesystem::path& path) { return quoted_form(platform::path_text(path)); }

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_utf8(
        text, [&](char32_t, std::string_view bytes) { out += bytes; },
        [&](unsigned char) { out += "\xEF\xBF\xBD"; });
    return out;
}

std::string path_utf8(const std::filesystem::path& path) { return lossy_utf8(platform::path_text(path)); }

std::string plain_path(const std::filesystem::path& path) { return escape_for_terminal(platform::path_text(path)); }

std::string hex_id(std::uint16_t id) { return fmt::format("0x{:04x}", id); }
std::string hex_endpoint(std::uint8_t endpoint) { return fmt::format("0x{:02x}", endpoint); }
// Ids are padded with zeros and have no prefix: 0x1a and 0x2 give "001a:0002".
std::string usb_ids_text(std::uint16_t vendor_id, std::uint16_t product_id) {
    return fmt::format("{:04x}:{:04x}", vendor_id, product_id);
}

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address) {
    // Brackets keep the address's colons apart from the port's: ::1 with port 80 gives "[::1]:80".
    if (address.address().is_v6()) return fmt::format("[{}]:{}", address.address().to_string(), address.port());
    return fmt::format("{}:{}", address.address().to_string(), address.port());
}

}  // namespace kestrove
