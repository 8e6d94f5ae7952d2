#include "app/features/printers/model.h"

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

}  // namespace kestrove
