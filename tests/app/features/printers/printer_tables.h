#pragma once
// Inventory texts for the printers tests: one network printer's table as the inventory writer
// appends it, and a USB printer written by hand with integer ids.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kestrove::testing {

// The table of a network printer, its keys in the writer's byte order.
inline std::string network_table(std::string_view name, std::string_view host, std::string_view port,
                                 std::string_view profile = "") {
    std::string text = fmt::format("[{}]\nhost = \"{}\"\nport = {}\n", name, host, port);
    if (!profile.empty()) text += fmt::format("profile = \"{}\"\n", profile);
    return text + "transport = \"network\"\n";
}

inline std::string network_table(std::string_view name, std::string_view host, int port, std::string_view profile = "") {
    return network_table(name, host, std::to_string(port), profile);
}

// A network printer on 127.0.0.1.
inline std::string network_table(std::string_view name, int port) { return network_table(name, "127.0.0.1", port); }

// The USB printer "desk" (04b8:0202, interface 0, OUT 0x01), followed by a blank line.
inline constexpr std::string_view kUsbTable =
    "[desk]\ntransport = \"usb\"\nvendor_id = 0x04b8\nproduct_id = 0x0202\ninterface_number = 0\nout_endpoint = 1\n\n";

}  // namespace kestrove::testing
