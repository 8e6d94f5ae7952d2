/*
 * Reads listen addresses, network targets and numbers from argument text, giving back either the
 * value or a reason as a string. The text must match as a whole: nothing is trimmed and no
 * trailing characters are ignored. The address readers settle on a form from the brackets, digits
 * and colons, then pass the pieces to small shared helpers. The integer readers test for overflow
 * before they multiply, and go on scanning afterwards so that a bad character is reported in
 * preference to a number out of range.
 */
#include "app/cli/value_parsers.h"
#include "app/core/text_forms.h"

#include "app/core/errors.h"
#include "app/core/value_text.h"

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace kestrove {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool parse_ipv6(std::string_view text, boost::asio::ip::address_v6& out) {
    // make_address_v6 would accept a zone after '%', so it is refused here. parse_socket_address
    // cuts the zone off before calling, and parse_network_target therefore takes no zone at all.
    if (text.empty() || text.find('%') != std::string_view::npos) return false;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v6(std::string(text), ec);
    if (ec) return false;
    out = address;
    return true;
}

// The port of a socket address: decimal digits only.
bool parse_socket_port(std::string_view text, std::uint16_t& port) {
    if (text.empty()) return false;
    // Checked up front so that a sign or a space is refused whatever parse_unsigned_decimal
    // accepts.
    for (char c : text)
        if (!is_digit(c)) return false;
    std::uint64_t value = 0;
    if (!parse_unsigned_decimal(text, 65535, value)) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// For "[fe80::1%3]:8080" the bracket closes at 10, so `inside` is "fe80::1%3" and `rest` is
// ":8080"; the '%' at 7 then splits off zone 3 and leaves "fe80::1".
std::optional<ListenAddress> parse_socket_address(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        // The size test refuses both "[::1]" and "[::1]:", since a listen address in brackets has
        // no default port.
        if (rest.size() < 2 || rest.front() != ':') return std::nullopt;
        std::uint16_t port = 0;
        if (!parse_socket_port(rest.substr(1), port)) return std::nullopt;
        unsigned long scope = 0;
        std::size_t percent = inside.find('%');
        if (percent != std::string_view::npos) {
            std::uint64_t zone = 0;
            std::string_view zone_text = inside.substr(percent + 1);
            // Zones are numeric only: an interface name such as "eth0" fails at its first letter.
            for (char c : zone_text)
                if (!is_digit(c)) return std::nullopt;
            if (!parse_unsigned_decimal(zone_text, std::numeric_limits<std::uint32_t>::max(), zone))
                return std::nullopt;
            scope = static_cast<unsigned long>(zone);
            inside = inside.substr(0, percent);
        }
        boost::asio::ip::address_v6 v6;
        if (!parse_ipv6(inside, v6)) return std::nullopt;
        v6.scope_id(scope);
        return ListenAddress(v6, port);
    }
    // Text without brackets is tried as IPv4 only, so an IPv6 address needs its brackets even
    // though its last colon would be found here.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::uint32_t v4 = 0;
    std::uint16_t port = 0;
    if (!parse_ipv4(text.substr(0, colon), v4) || !parse_socket_port(text.substr(colon + 1), port))
        return std::nullopt;
    return ListenAddress(boost::asio::ip::address_v4(v4), port);
}

}  // namespace

// The bare port is tried first. "70000" exceeds the limit there, then has no colon for
// parse_socket_address, and so ends in the common error. There is no zero check here, unlike in
// parse_network_target.
Result<ListenAddress, std::string> parse_listen_address(std::string_view text) {
    std::uint64_t port = 0;
    if (parse_unsigned_decimal(text, 65535, port))
        return ListenAddress(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
    if (auto address = parse_socket_address(text)) return *address;
    return Unexpected(std::string("expected a port or an IP address with a port"));
}

Result<NetworkTarget, std::string> parse_network_target(std::string_view text) {
    auto fail = [&] {
        return Unexpected(fmt::format(
            "invalid network target {}; expected PORT, HOST, HOST:PORT, [IPv6], or [IPv6]:PORT", quoted_form(text)));
    };
    // Stricter than the listen port: 0 is refused as well, since a target must be something to
    // connect to. `port` is written only on success.
    auto port_rule = [](std::string_view digits, std::uint16_t& port) {
        std::uint64_t value = 0;
        if (!parse_unsigned_decimal(digits, 65535, value) || value == 0) return false;
        port = static_cast<std::uint16_t>(value);
        return true;
    };
    if (text.empty()) return fail();
    // Walks whole code points rather than bytes, so that white space outside ASCII is found too.
    // The zero-length case must return, or `at` would never advance.
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        std::size_t n = decode_code_point(text, at, cp);
        if (n == 0) return fail();
        if (is_unicode_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return fail();
        at += n;
    }
    // Text made only of digits is taken as a port and never falls through to the host form:
    // "70000" is an error, not a host name. The empty text, for which this would stay true, has
    // already been refused.
    bool all_digits = true;
    for (char c : text) all_digits = all_digits && is_digit(c);
    NetworkTarget target;
    if (all_digits) {
        target.host = "127.0.0.1";
        if (!port_rule(text, target.port)) return fail();
        return target;
    }
    if (text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return fail();
        std::string_view inside = text.substr(1, close - 1);
        boost::asio::ip::address_v6 v6;
        if (!parse_ipv6(inside, v6)) return fail();
        // The parsed address only proves that the text is valid; the host keeps the spelling that
        // was typed, without the brackets.
        target.host = std::string(inside);
        std::string_view rest = text.substr(close + 1);
        if (rest.empty()) {
            target.port = 9100;
            return target;
        }
        if (rest.front() != ':' || !port_rule(rest.substr(1), target.port)) return fail();
        return target;
    }
    // From here on a bracket can only be misplaced, as in "host[::1]".
    if (text.find_first_of("[]") != std::string_view::npos) return fail();
    std::size_t colons = 0;
    for (char c : text) colons += c == ':';
    if (colons == 0) {
        target.host = std::string(text);
        target.port = 9100;
        return target;
    }
    // Without brackets, "::1:80" could be an address or an address with a port, so it is refused
    // rather than guessed at.
    if (colons > 1) return fail();
    std::size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    // Only emptiness is checked for the host; whether the name resolves is not tested here.
    if (host.empty() || port.empty() || !port_rule(port, target.port)) return fail();
    target.host = std::string(host);
    return target;
}


namespace {

// The signed 64-bit decimal reader behind the unsigned 16/32-bit options.
Result<std::int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return Unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return Unexpected(std::string("invalid digit found in string"));
    std::uint64_t magnitude = 0;
    // The negative side reaches one further: 2^63 is a valid magnitude after '-', but 2^63 - 1 is
    // the most without it.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    bool overflow = false;
    for (char c : digits) {
        if (!is_digit(c)) return Unexpected(std::string("invalid digit found in string"));
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Rearranged from magnitude * 10 + d > limit so that the test itself cannot wrap. With the
        // positive limit ending in 807 and magnitude 922337203685477580, d = 7 passes, while d = 8
        // lowers the bound to ...579 and overflows.
        if (overflow || magnitude > (limit - d) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + d;
    }
    if (overflow)
        return Unexpected(std::string(negative ? "number too small to fit in target type"
                                               : "number too large to fit in target type"));
    // 2^63 does not fit in a positive int64, so the minimum is returned directly instead of being
    // negated.
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// T must be narrower than 64 bits, so that its maximum fits in the int64 used for the comparison.
// For 16 bits, "70000" gives "70000 is not in 0..=65535" and "-1" fails the same way, while a
// number beyond int64 keeps the reason from parse_i64.
template <class T>
Result<T, std::string> parse_ranged(std::string_view text) {
    auto value = parse_i64(text);
    if (!value) return Unexpected(value.error());
    constexpr auto max = static_cast<std::int64_t>(std::numeric_limits<T>::max());
    if (*value < 0 || *value > max) return Unexpected(fmt::format("{} is not in 0..={}", *value, max));
    return static_cast<T>(*value);
}

}  // namespace

Result<std::uint16_t, std::string> parse_u16_option(std::string_view text) { return parse_ranged<std::uint16_t>(text); }
Result<std::uint32_t, std::string> parse_u32_option(std::string_view text) { return parse_ranged<std::uint32_t>(text); }

// Does not go through parse_i64, whose range stops at half of this one. A '-' is not stripped, so
// "-1" is reported as an invalid digit.
Result<std::uint64_t, std::string> parse_u64_option(std::string_view text) {
    if (text.empty()) return Unexpected(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return Unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        if (!is_digit(c)) return Unexpected(std::string("invalid digit found in string"));
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (overflow || value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 + d;
    }
    if (overflow) return Unexpected(std::string("number too large to fit in target type"));
    return value;
}

namespace {

// Only `a` is folded, and only for ASCII letters, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// The grammar is checked by hand before from_chars runs, because from_chars stops quietly at the
// first character it cannot use and takes no leading '+'.
Result<double, std::string> parse_f64_option(std::string_view text) {
    if (text.empty()) return Unexpected(std::string("cannot parse float from empty string"));
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    auto invalid = [] { return Unexpected(std::string("invalid float literal")); };
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The sign is dropped here: "-nan" and "nan" give the same value.
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits, an optional fraction and an optional exponent; at least one mantissa digit.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // "5." and ".5" pass with one digit each; "." and "e5" have none and fail.
    if (mantissa_digits == 0) return invalid();
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return invalid();
    }
    // Refuses leftovers: for "0x10" the scan stops at 1, on the 'x'.
    if (i != body.size()) return invalid();
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports out-of-range values; overflow reads as infinity, underflow as zero.
        std::size_t e = body.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return invalid();
    }
    // The sign was removed before conversion and is applied last, so "-0" gives negative zero.
    return negative ? -value : value;
}

}  // namespace kestrove
