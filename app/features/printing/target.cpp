/*
 * Turns the print arguments into a destination plus either a fully loaded job or a marker to
 * stream standard input. prepare_print works in a fixed order: it settles the source path, then
 * the target, and reads the input last. Each route that ends at a configured printer passes
 * through resolve_configured_printer, which loads the inventory again by name, so the selection
 * list supplies a name and not a connection. The text functions at the end describe a finished
 * target, escaping names, hosts and serial numbers before they reach the terminal.
 */
#include "app/features/printing/target.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/core/command_output.h"
#include "app/core/overloaded.h"
#include "app/input/input_source.h"
#include "app/core/text_forms.h"
#include "app/platform/console.h"
#include "app/prompt/prompt.h"
#include "app/prompt/select.h"
#include "app/core/terminal_text.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"

namespace kestrove {

// Names are compared byte for byte and the first match wins, so a later entry with the same name
// is not reached. A USB entry with an unusable OUT endpoint fails here, before any device is
// touched.
Result<PrintTarget, ApplicationError> resolve_configured_printer(std::string_view name,
                                                                 const std::optional<std::filesystem::path>& config) {
    PrinterInventory inventory = KESTROVE_TRY(load_inventory(config));
    for (auto& entry : inventory.printers) {
        if (entry.name != name) continue;
        KESTROVE_TRY(std::visit(
            Overloaded{
                [](UsbSelector& usb) -> Result<void, ApplicationError> {
                    // The accepted range is 0x01 to 0x0F. An address such as 0x81 has the USB
                    // direction bit set, which marks an IN endpoint, and is refused because it is
                    // above 0x0F.
                    if (usb.out_endpoint == 0 || usb.out_endpoint > 0x0F)
                        return Unexpected(printers_error::InvalidUsbOutEndpoint{usb.out_endpoint});
                    usb.in_endpoint.reset();  // sending reads nothing
                    return {};
                },
                [](NetworkEndpoint&) -> Result<void, ApplicationError> { return {}; },
            },
            entry.connection));
        // The inventory is a local object, so moving the connection out of it, or clearing the IN
        // endpoint above, does not alter the configuration on disk.
        return PrintTarget{std::string(name), std::move(entry.connection)};
    }
    return Unexpected(printing_error::UnknownConfiguredPrinter{std::string(name)});
}

namespace {

// One choice per USB entry, then per network entry, in inventory order.
std::vector<PrinterChoice> collect_printer_choices(const PrinterInventory& inventory) {
    // The outer loop over transports does the grouping, and entries keep their inventory order
    // inside a group: network A, USB B, network C come out as B, A, C.
    std::vector<PrinterChoice> choices;
    // Transport by transport, in the order of the table.
    for (const PrinterTransport transport : kPrinterTransports)
        for (const auto& entry : inventory.printers)
            if (transport_of(entry.connection) == transport)
                choices.push_back({entry.name, entry.profile, std::string(to_string(transport))});
    return choices;
}

}  // namespace

void sort_printer_choices(std::vector<PrinterChoice>& choices) {
    // A missing name compares as an empty string, which is why prepare_print appends its nameless
    // entry after this sort: that keeps it last in the list.
    std::stable_sort(choices.begin(), choices.end(), [](const PrinterChoice& a, const PrinterChoice& b) {
        return compare_printer_names(a.name.value_or(""), b.name.value_or("")) < 0;
    });
}

namespace {

// Label i must describe choice i, because the prompt answers with an index that prepare_print
// applies to the choices. Skipping or reordering a label here would select another printer. A
// choice "till" with transport "usb" and no profile reads "till (usb, profile: unassigned)".
std::vector<std::string> printer_choice_labels(const std::vector<PrinterChoice>& choices) {
    std::vector<std::string> labels;
    for (const auto& c : choices) {
        if (!c.name) {
            labels.emplace_back(kAddPrinterLabel);
            continue;
        }
        // Names come from the inventory file: never let them drive the terminal.
        labels.push_back(fmt::format("{} ({}, profile: {})", escape_for_terminal(*c.name), c.transport,
                                     c.profile ? escape_for_terminal(*c.profile) : std::string("unassigned")));
    }
    return labels;
}

// The terminal selection list "Printer" over the labels; its failure is PrinterPrompt.
Result<std::size_t, CliError> prompt_for_printer(const std::vector<std::string>& labels) {
    auto terminal = prompt::open_prompt_terminal();
    if (!terminal) return Unexpected(printers_error::PrinterPrompt{terminal.error().message()});
    prompt::SelectConfig config;
    config.title = "Printer";
    config.options = labels;
    config.page_size = 7;
    auto index = prompt::run_select(**terminal, config);
    if (!index) return Unexpected(printers_error::PrinterPrompt{index.error().message()});
    return *index;
}

}  // namespace

Result<PreparedPrint, CliError> prepare_print(const PrintArgs& args, bool interactive, const PrepareHooks& hooks) {
    // Source first: at a terminal without SOURCE nothing else is looked at.
    std::filesystem::path source;
    if (args.source) {
        source = *args.source;
    } else {
        // Without SOURCE, piped or redirected input counts as "-". A terminal is refused instead,
        // since reading from it would just wait for typing.
        const bool terminal = hooks.stdin_is_terminal ? hooks.stdin_is_terminal() : is_terminal(StandardStream::Input);
        if (terminal) return Unexpected(printing_error::MissingPrintSource{});
        source = "-";
    }

    PrintTarget target;
    if (args.network) {
        target = PrintTarget{std::nullopt, NetworkEndpoint{args.network->host, args.network->port}};
    } else if (args.printer) {
        target = KESTROVE_TRY(resolve_configured_printer(*args.printer, args.config));
    } else {
        PrinterInventory inventory = KESTROVE_TRY(load_inventory_or_empty(args.config));
        std::vector<PrinterChoice> choices = collect_printer_choices(inventory);
        // The count is taken before the add entry joins the list, so a single configured printer
        // is used without asking, even in an interactive console.
        if (choices.size() == 1) {
            target = KESTROVE_TRY(resolve_configured_printer(*choices.front().name, args.config));
        } else if (interactive) {
            sort_printer_choices(choices);
            // With no printer configured, this entry is the whole list, so an interactive user can
            // still register one.
            choices.push_back(PrinterChoice{std::nullopt, std::nullopt, ""});
            const auto labels = printer_choice_labels(choices);
            const std::size_t index = KESTROVE_TRY(hooks.prompt ? hooks.prompt(labels) : prompt_for_printer(labels));
            // The index may come from a replaced hook, so it is checked before use: two printers
            // and the add entry allow 0 to 2.
            if (index >= choices.size()) return Unexpected(printers_error::PrinterPrompt{"no printer was chosen"});
            std::string name;
            if (choices[index].name) {
                name = *choices[index].name;
            } else {
                if (!hooks.add_printer) return Unexpected(printers_error::PrinterPrompt{"no printer was chosen"});
                // The returned name is looked up in a freshly loaded inventory below, so the hook
                // must have saved the new printer under args.config before it returns.
                name = KESTROVE_TRY(hooks.add_printer(args.config));
            }
            target = KESTROVE_TRY(resolve_configured_printer(name, args.config));
        } else if (choices.empty()) {
            return Unexpected(printing_error::NoConfiguredPrintPrinters{});
        } else {
            return Unexpected(printing_error::AmbiguousPrintPrinter{});
        }
    }

    // The input only now, so that a missing file is reported after the printer was chosen.
    if (args.format == InputFormat::Hex || !is_standard_stream_path(source)) {
        // Hex input is loaded whole even from standard input; only standard input in another
        // format goes on to StreamStdin.
        LoadedInput input = KESTROVE_TRY(load_input_source(source, args.format));
        return PreparedPrint(PrintJob{std::move(target), std::move(input.bytes)});
    }
    return PreparedPrint(StreamStdin{std::move(target)});
}

// The brackets keep the colons of an IPv6 host apart from the one before the port: "::1" with port
// 9100 gives "[::1]:9100", and "[::1]" gives the same text without a second pair.
std::string format_network_target(std::string_view host, std::uint16_t port) {
    // The size test has to come first, because front and back are undefined on an empty view.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (host.find(':') != std::string_view::npos && !bracketed) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string format_network_target(const NetworkEndpoint& endpoint) { return format_network_target(endpoint.host, endpoint.port); }

std::string print_target_text(const PrintTarget& target) {
    std::string text;
    if (target.printer_name) text += "Printer: " + escape_for_terminal(*target.printer_name) + "\n";
    text += fmt::format("Transport: {}\n", to_string(transport_of(target.connection)));
    std::visit(
        Overloaded{
            [&](const UsbSelector& usb) {
                text += fmt::format("USB target: {}, interface {}, OUT {}", usb_ids_text(usb.vendor_id, usb.product_id),
                                    usb.interface_number, hex_endpoint(usb.out_endpoint));
                if (usb.serial_number) text += ", serial " + escape_for_terminal(*usb.serial_number);
                text += "\n";
            },
            [&](const NetworkEndpoint& network) {
                // Host and port are joined before escaping, so the bracket rule sees the host as
                // configured and not its escaped form.
                text += "Network target: " + escape_for_terminal(format_network_target(network)) + "\n";
            },
        },
        target.connection);
    return text;
}

void print_target_lines(const PrintTarget& target) {
    write_error_text(print_target_text(target));
}

}  // namespace kestrove
