/*
 * Writes the configured printers as indented text blocks and forms the address and label texts
 * that go with them. The listing walks the snapshot in the order given, sends each line through
 * one local writer and chooses the later lines of a block by the kind of connection. The first
 * failed write ends the listing, and lines written before it stay out. The label functions return
 * unescaped text, so escaping is left to the caller.
 */
#include "app/features/printers/list/printer_list.h"

#include "app/core/overloaded.h"
#include "app/core/text_forms.h"

#include <fmt/format.h>

namespace kestrove {

std::string format_host_port(std::string_view host, std::uint16_t port) {
    // The size test comes first because front() and back() are undefined on an empty view. Host
    // "::1" with port 9100 gives "[::1]:9100", and "[::1]" gives the same text, not doubled
    // brackets.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (host.find(':') != std::string_view::npos && !bracketed) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string usb_printer_label(const std::optional<std::string>& primary, const std::optional<std::string>& secondary) {
    // The fallback stands in for an absent primary only; a present but empty string is kept.
    std::string label = primary ? *primary : "USB printer";
    if (secondary) label += " (" + *secondary + ")";
    return label;
}

// Configured names and device strings reach the terminal escaped: a control character in a
// descriptor string must not move the cursor or change the terminal.
Result<void, CliError> print_printer_list(const std::vector<SnapshotPrinter>& printers, TextWriter& out) {
    auto line = [&](const std::string& text) -> Result<void, CliError> {
        if (auto written = out.write(text); !written) return Unexpected(core_error::WriteHumanOutput{written.error()});
        return {};
    };
    if (printers.empty()) return line("No printers configured.\n");
    std::size_t number = 0;
    for (const auto& printer : printers) {
        ++number;
        KESTROVE_TRY(line(fmt::format("[{}] {}\n", number, escape_for_terminal(printer.name))));
        KESTROVE_TRY(line(fmt::format("    status: {}\n", to_string(printer.availability))));
        const std::string profile = printer.profile ? escape_for_terminal(*printer.profile) : "unassigned";
        // Both lambdas spell out the same return type, as std::visit requires. A failed write
        // inside either becomes the result of the visit, which the outer KESTROVE_TRY passes on.
        KESTROVE_TRY(std::visit(
            Overloaded{
                [&](const NetworkEndpoint& network) -> Result<void, CliError> {
                    KESTROVE_TRY(line(fmt::format("    profile: {}\n", profile)));
                    KESTROVE_TRY(line("    transport: network\n"));
                    KESTROVE_TRY(line(fmt::format("    network: {}\n", escape_for_terminal(format_host_port(network.host, network.port)))));
                    return {};
                },
                [&](const SnapshotUsbConnection& usb) -> Result<void, CliError> {
                    if (usb.product) KESTROVE_TRY(line(fmt::format("    model: {}\n", escape_for_terminal(*usb.product))));
                    if (usb.manufacturer) KESTROVE_TRY(line(fmt::format("    manufacturer: {}\n", escape_for_terminal(*usb.manufacturer))));
                    KESTROVE_TRY(line(fmt::format("    profile: {}\n", profile)));
                    KESTROVE_TRY(line("    transport: usb\n"));
                    const std::string ids = usb_ids_text(usb.vendor_id, usb.product_id);
                    // Bus and address are shown as a pair; when either is missing, both are left
                    // out.
                    if (usb.bus && usb.address) {
                        KESTROVE_TRY(line(fmt::format("    usb: {}; bus {} address {}; interface {}\n", ids, escape_for_terminal(*usb.bus),
                                                      unsigned{*usb.address}, unsigned{usb.interface_number})));
                    } else {
                        KESTROVE_TRY(line(fmt::format("    usb: {}; interface {}\n", ids, unsigned{usb.interface_number})));
                    }
                    // The "out" part is written even for an empty list, the "in" part only when it
                    // has entries.
                    std::string endpoints = "    endpoints: out " + join_with_comma(usb.out_endpoints, hex_endpoint);
                    if (!usb.in_endpoints.empty()) endpoints += "; in " + join_with_comma(usb.in_endpoints, hex_endpoint);
                    KESTROVE_TRY(line(endpoints + "\n"));
                    if (usb.serial_number) KESTROVE_TRY(line(fmt::format("    serial: {}\n", escape_for_terminal(*usb.serial_number))));
                    return {};
                },
            },
            printer.connection));
    }
    return {};
}

}  // namespace kestrove
