/*
 * Parses identifiers from left to right: a helper either removes what it recognised from the front
 * of the view or leaves the view as it was and reports failure. The parser chains these helpers,
 * so the first part that does not fit ends the whole parse. What is left after the backslash
 * becomes the instance, and the serial number is derived from it.
 */
#include "app/platform/usb/usb_instance_id.h"

#include <charconv>

namespace kestrove::platform {
namespace {

// Only the text is raised to upper case, so `word` must be given in upper case.
bool consume_word(std::string_view& text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    text.remove_prefix(word.size());
    return true;
}

// Exactly `digits` hexadecimal digits.
template <typename T>
std::optional<T> consume_hex(std::string_view& text, std::size_t digits) {
    if (text.size() < digits) return std::nullopt;
    unsigned value = 0;
    const char* end = text.data() + digits;
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    // from_chars stops at the first character that is not a digit, so "04G6" ends early and is
    // refused.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    text.remove_prefix(digits);
    return static_cast<T>(value);
}

}  // namespace

std::optional<UsbInstanceId> parse_usb_instance_id(std::string_view id) {
    UsbInstanceId out;
    if (!consume_word(id, "USB\\VID_")) return std::nullopt;
    auto vendor = consume_hex<std::uint16_t>(id, 4);
    if (!vendor || !consume_word(id, "&PID_")) return std::nullopt;
    auto product = consume_hex<std::uint16_t>(id, 4);
    if (!product) return std::nullopt;
    out.vendor_id = *vendor;
    out.product_id = *product;
    if (consume_word(id, "&MI_")) {
        out.interface_number = consume_hex<std::uint8_t>(id, 2);
        if (!out.interface_number) return std::nullopt;
    }
    // An extra field such as "&REV_0100" fails here, since a backslash must come next.
    if (!consume_word(id, "\\") || id.empty() || id.find('\\') != std::string_view::npos) return std::nullopt;
    out.instance = std::string(id);
    if (!out.interface_number && id.find('&') == std::string_view::npos) out.serial_number = out.instance;
    return out;
}

bool is_usb_root_hub_id(std::string_view id) { return consume_word(id, "USB\\ROOT_HUB"); }

}  // namespace kestrove::platform
