#pragma once
// Printers of an inventory snapshot for the tests of the snapshot and of the monitor screen.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/features/printers/snapshot.h"

namespace kestrove::testing {

inline SnapshotPrinter network_printer(std::string name, Availability availability, std::string host = "10.0.0.5",
                                       std::uint16_t port = 9100, std::optional<std::string> profile = {}) {
    return SnapshotPrinter{std::move(name), std::move(profile), NetworkEndpoint{std::move(host), port},
                           availability};
}

// A USB printer 04B8:0202 with one bulk OUT endpoint.
inline SnapshotPrinter usb_printer(std::string name, Availability availability,
                                   std::optional<std::string> profile = {}) {
    SnapshotUsbConnection usb;
    usb.vendor_id = 0x04B8;
    usb.product_id = 0x0202;
    usb.out_endpoints = {1};
    return SnapshotPrinter{std::move(name), std::move(profile), usb, availability};
}

}  // namespace kestrove::testing
