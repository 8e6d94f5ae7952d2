#include "app/features/printers/model.h"

#include "app/value_text.h"

#include <fmt/format.h>

namespace kestrove {

std::string_view to_string(PrinterTransport transport) {
    return transport == PrinterTransport::Usb ? "usb" : "network";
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
