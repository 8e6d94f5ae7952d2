#pragma once
// Values of the printer domain shared by the inventory, discovery, the monitor, printing and
// the command line.
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove {

enum class PrinterTransport : std::uint8_t { Usb, Network };

// "usb", "network"
std::string_view to_string(PrinterTransport transport);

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
