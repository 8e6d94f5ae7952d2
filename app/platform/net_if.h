#pragma once
// The machine's network interface addresses. Linux back end: getifaddrs; Windows back end:
// GetAdaptersAddresses, the unicast addresses of the adapters that are up, each named by the
// adapter's friendly name, with its on-link prefix length as the netmask.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform {

// One address of one interface, as the system lists it. IPv4 addresses and netmasks are
// 32-bit numbers with the first octet most significant; other families carry no address.
struct InterfaceAddressRecord {
    std::string interface_name;
    bool is_ipv4 = false;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};

// Every address of every interface, in the system's order; the system's error otherwise.
Result<std::vector<InterfaceAddressRecord>, OsError> list_interface_addresses();

}  // namespace kestrove::platform
