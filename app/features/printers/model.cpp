/*
 * Turns printer values into text and back, with one shared name table serving both directions for
 * transports. An unknown transport name gives nullopt, and a malformed subnet gives an error text
 * quoting the input. No state is kept between calls.
 */
#include "app/features/printers/model.h"

#include "app/platform/utf8_text.h"
#include "app/core/value_text.h"

#include <fmt/format.h>

namespace kestrove {

std::string_view to_string(PrinterTransport transport) {
    for (const auto& [value, name] : kPrinterTransportNames)
        if (value == transport) return name;
    return {};
}

std::optional<PrinterTransport> transport_from_text(std::string_view text) {
    for (const auto& [value, name] : kPrinterTransportNames)
        if (name == text) return value;
    return std::nullopt;
}

std::strong_ordering compare_printer_names(std::string_view a, std::string_view b) {
    // string_view compares as unsigned bytes.
    if (const int c = std::string_view(lower_case(a)).compare(lower_case(b)); c != 0) return c <=> 0;
    // Reached when the lower-case forms are equal; comparing the raw bytes leaves only identical
    // names equal, so the order is total.
    return a.compare(b) <=> 0;
}

std::string NetworkTarget::to_string() const {
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string Ipv4Subnet::to_string() const {
    return fmt::format("{}.{}.{}.{}/{}", network >> 24, (network >> 16) & 0xff, (network >> 8) & 0xff,
                       network & 0xff, prefix);
}

Result<Ipv4Subnet, std::string> parse_cidr_subnet(std::string_view text) {
    auto fail = [&] { return Unexpected(fmt::format("expected CIDR notation such as 10.42.0.0/24, found `{}`", text)); };
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return fail();
    std::uint32_t address = 0;
    std::uint64_t prefix = 0;
    if (!parse_ipv4(trim_unicode_white_space(text.substr(0, slash)), address)) return fail();
    if (!parse_unsigned_decimal(trim_unicode_white_space(text.substr(slash + 1)), 255, prefix) || prefix > 32)
        return fail();
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return Ipv4Subnet{address & mask, static_cast<std::uint8_t>(prefix)};
}

}  // namespace kestrove
