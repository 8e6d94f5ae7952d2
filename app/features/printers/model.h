#pragma once
// Values of the printer domain shared by the inventory, discovery, the monitor, printing and
// the command line.
#include "render/result.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrove {

enum class PrinterTransport : std::uint8_t { Usb, Network };

// The one spelling of each transport, in the order of the enumeration: the word of the
// inventory's "transport" key, of the web API and of the transport questions and lists.
inline constexpr std::array<std::pair<PrinterTransport, std::string_view>, 2> kPrinterTransportNames{{
    {PrinterTransport::Usb, "usb"},
    {PrinterTransport::Network, "network"},
}};

// Every transport, in the order of the table (the order help and questions list them).
inline constexpr auto kPrinterTransports = [] {
    std::array<PrinterTransport, kPrinterTransportNames.size()> transports{};
    for (std::size_t i = 0; i < transports.size(); ++i) transports[i] = kPrinterTransportNames[i].first;
    return transports;
}();

// The transport's name from kPrinterTransportNames.
std::string_view to_string(PrinterTransport transport);
// The transport of exactly that name (no other case or spacing); nullopt for any other text.
std::optional<PrinterTransport> transport_from_text(std::string_view text);

// The order printers are listed and chosen in: Unicode lower-case forms byte by byte, then
// the names themselves: "alpha" < "Beta" < "beta".
std::strong_ordering compare_printer_names(std::string_view a, std::string_view b);

// A host text and a port (never 0), the value of `print --network`.
struct NetworkTarget {
    std::string host;
    std::uint16_t port = 9100;
    // "host:port", with the host in square brackets when it holds a colon.
    std::string to_string() const;
    bool operator==(const NetworkTarget&) const = default;
};

// An IPv4 network address (host bits zero) and a prefix length from 0 to 32.
struct Ipv4Subnet {
    std::uint32_t network = 0;  // host byte order
    std::uint8_t prefix = 0;
    // "a.b.c.d/prefix"
    std::string to_string() const;
    bool operator==(const Ipv4Subnet&) const = default;
};

// "a.b.c.d/prefix" with surrounding white space around either part ignored; host bits cleared.
Result<Ipv4Subnet, std::string> parse_cidr_subnet(std::string_view text);

}  // namespace kestrove
