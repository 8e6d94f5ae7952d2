/*
 * Turns discovery events into terminal text: numbered printer entries go to the reporter's `out`,
 * while scope lines, warnings and hints go to `err`. DiscoveryTerminalSink picks the output by
 * event type and writes it above the progress bar. The first failed entry is remembered in the
 * reporter as `closed` or `error`, after which further entries are skipped. The caller ends a
 * completed scan with finish_discovery_report, which covers the empty list and hands over a held
 * error. Names reported by devices or taken from the configuration are escaped before they are
 * printed.
 */
#include "app/features/printers/discover/discover_report.h"
#include "app/core/text_forms.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <variant>

#include "app/features/printers/list/printer_list.h"
#include "app/platform/console.h"
#include "app/core/overloaded.h"
#include "app/core/terminal_text.h"

namespace kestrove {

namespace {

std::string skipped_network_line(const SkippedNetwork& skipped);
std::string scanning_line(const std::vector<ScanNetwork>& targets, std::uint16_t port);
bool is_broken_pipe(const IoError& error);

}  // namespace

namespace {

// Runs `output` above the bar, or directly when there is none.
void above_bar(ProgressBar* bar, const std::function<void()>& output) {
    if (bar != nullptr)
        bar->suspend(output);
    else
        output();
}

// Failures are dropped on purpose: these lines are notices, and losing one must not end the scan
// or change its result.
void write_lines(TextWriter& err, const std::string& text) {
    (void)err.write(text);
    (void)err.flush();
}

// `always_scanning_line` decides what happens without targets. When false the scanning line and
// the tip are left out; when true the text still says "Scanning 0 networks on port 9100 (0
// addresses):" for port 9100.
void show_scope_lines(TextWriter& err, const DiscoveryOptions& options, const std::vector<ScanNetwork>& targets,
                      const std::vector<SkippedNetwork>& skipped, bool always_scanning_line) {
    std::string text;
    for (const auto& entry : skipped) text += skipped_network_line(entry) + "\n";
    if (always_scanning_line || !targets.empty()) {
        text += scanning_line(targets, options.port) + "\n";
        // Offered only when no subnet was requested, since otherwise the option is already in use.
        if (options.requested_subnets.empty()) text += "Tip: pass --subnet <CIDR> to scan a different network.\n";
    }
    if (!text.empty()) write_lines(err, text);
}

// Writes one entry and flushes; a broken pipe closes the list, another failure is held.
void write_entry(DiscoveryReporter& reporter, const std::function<Result<void, CliError>(TextWriter&, std::uint64_t)>& print) {
    if (reporter.error || reporter.closed) return;
    // The number is taken from the count of entries written, and that count grows only after both
    // write and flush succeed. With two entries out, the next one is [3].
    const std::uint64_t number = reporter.printed + 1;
    Result<void, CliError> written{};
    // The lambda fills `written` by reference and the result is read right after, so above_bar has
    // to run it before returning.
    above_bar(reporter.bar, [&] {
        written = print(*reporter.out, number);
        if (written) {
            // Flushing each entry shows a printer while the scan is still going and brings a
            // closed pipe to light at this entry. The failure gets the same error type as a failed
            // write, so one test below covers both.
            if (auto flushed = reporter.out->flush(); !flushed)
                written = Unexpected(core_error::WriteHumanOutput{flushed.error()});
        }
    });
    if (written) {
        ++reporter.printed;
        return;
    }
    const CliError& failure = written.error();
    if (const auto* write = failure.get_if<core_error::WriteHumanOutput>(); write && is_broken_pipe(write->source)) {
        reporter.closed = true;
        // With nobody reading, the rest of the scan is pointless, so the owner is asked to end it.
        // The callback may be unset.
        if (reporter.stop) reporter.stop();
        return;
    }
    // Other failures do not call stop. The error waits in the reporter until the command takes it
    // out.
    if (!reporter.error) reporter.error = failure;
}

std::string joined_endpoints(const std::vector<std::uint8_t>& endpoints) {
    return join_with_comma(endpoints, [](std::uint8_t e) { return hex_endpoint(e); });
}

// Whether an I/O error is a closed pipe.
bool is_broken_pipe(const IoError& error) { return error.os_code == EPIPE; }

}  // namespace

Result<void, platform::OsError> StderrWriter::write(std::string_view text) {
    return write_standard_stream(StandardStream::Error, text);
}

// Each write is out already.
Result<void, platform::OsError> StderrWriter::flush() { return {}; }

namespace {

// "Scanning {n} network(s) on port {port} ({total} address(es)):" and one "  - subnet (if)"
// line per target, without a final line feed.
std::string scanning_line(const std::vector<ScanNetwork>& targets, std::uint16_t port) {
    // Both nouns follow their own count: one target with a single address gives "Scanning 1
    // network on port 9100 (1 address):".
    const std::size_t n = targets.size();
    const std::uint64_t total = count_probe_targets(targets);
    std::string text = fmt::format("Scanning {} {} on port {} ({} {}):", n, n == 1 ? "network" : "networks", port, total,
                                   total == 1 ? "address" : "addresses");
    for (const auto& target : targets) {
        // The line feed comes first on each target line, which leaves the text without one at the
        // end; show_scope_lines adds it.
        text += "\n  - " + target.subnet.to_string();
        if (target.interface) text += " (" + escape_for_terminal(*target.interface) + ")";
    }
    return text;
}

// "Skipped {description}, scan it with --subnet {subnet}" or "Skipped {description}".
std::string skipped_network_line(const SkippedNetwork& skipped) {
    // A copy is changed so that escaping affects only the displayed text and the caller's entry
    // keeps the real interface name.
    SkippedNetwork shown = skipped;
    shown.interface = escape_for_terminal(skipped.interface);
    // The command can be suggested only when there is a subnet to put in it, and only size was the
    // reason for skipping.
    if (skipped.reason == SkipReason::TooLarge && skipped.subnet)
        return fmt::format("Skipped {}, scan it with --subnet {}", describe_skipped_network(shown),
                           skipped.subnet->to_string());
    return "Skipped " + describe_skipped_network(shown);
}

// The scope lines of `printers discover` for the Prepared event, to `err`.
void show_discovery_scope(TextWriter& err, const DiscoveryPrepared& prepared) {
    // Printed for every scope, including USB only, which then stops because it has no networks to
    // describe.
    write_lines(err, "Reading configuration from " + plain_path(prepared.inventory_path) + "\n");
    if (prepared.options.scope == DiscoveryScope::UsbOnly) return;
    show_scope_lines(err, prepared.options, prepared.targets, prepared.skipped, false);
}

}  // namespace

void show_add_discovery_scope(TextWriter& err, const DiscoveryOptions& options,
                              const std::vector<ScanNetwork>& networks, const std::vector<SkippedNetwork>& skipped) {
    // A scope without networks is a programming error in the caller, not a user mistake, so the
    // process stops instead of returning an error.
    if (options.scope == DiscoveryScope::UsbOnly) fatal_stop("add discovery always prepares a network scope");
    show_scope_lines(err, options, networks, skipped, true);
}

namespace {

// The lines of one entry; WriteHumanOutput with the first failed write.
Result<void, CliError> print_discovered_usb_printer(TextWriter& out, std::uint64_t number,
                                                    const DiscoveredUsbPrinter& printer) {
    const auto& usb = printer.interface;
    const std::string label = escape_for_terminal(usb_printer_label(usb.product, std::nullopt));
    const bool configured = printer.configured_name.has_value();
    // A configured printer is headed by its configured name, and its label moves to the "model"
    // line. A new one has no such name, so the label itself is the heading and no "model" line
    // follows.
    std::string text = fmt::format("[{}] {}\n", number, configured ? escape_for_terminal(*printer.configured_name) : label);
    text += fmt::format("    status: {}\n", configured ? "configured" : "new");
    if (configured) text += fmt::format("    model: {}\n", label);
    if (usb.manufacturer) text += fmt::format("    manufacturer: {}\n", escape_for_terminal(*usb.manufacturer));
    // The profile line appears only for configured printers, and "unassigned" tells a printer
    // without a profile from a new one.
    if (configured)
        text += fmt::format("    profile: {}\n",
                            printer.configured_profile ? escape_for_terminal(*printer.configured_profile) : "unassigned");
    text += "    transport: usb\n";
    text += fmt::format("    usb: {}; bus {} address {}; interface {}\n",
                        usb_ids_text(usb.vendor_id, usb.product_id), escape_for_terminal(usb.bus), unsigned{usb.address},
                        unsigned{usb.interface_number});
    text += "    endpoints: out " + joined_endpoints(usb.out_endpoints);
    if (!usb.in_endpoints.empty()) text += "; in " + joined_endpoints(usb.in_endpoints);
    text += "\n";
    if (usb.serial_number) text += fmt::format("    serial: {}\n", escape_for_terminal(*usb.serial_number));
    // The entry is built completely and written in one call, so there is a single failure to
    // report and the caller can tie the entry number to it.
    if (auto written = out.write(text); !written) return Unexpected(core_error::WriteHumanOutput{written.error()});
    return {};
}

Result<void, CliError> print_discovered_network_printer(TextWriter& out, std::uint64_t number,
                                                        const DiscoveredNetworkPrinter& printer) {
    const std::string address = escape_for_terminal(format_host_port(printer.host, printer.port));
    const bool configured = !printer.configured_names.empty();
    // The first configured name is the heading and the loop below starts at 1 for the rest. With
    // names A, B and C the heading is A, followed by "also configured as" lines for B and C.
    std::string text =
        fmt::format("[{}] {}\n", number, configured ? escape_for_terminal(printer.configured_names.front()) : address);
    text += fmt::format("    status: {}\n", configured ? "configured" : "new");
    if (configured)
        text += fmt::format("    profile: {}\n",
                            printer.configured_profile ? escape_for_terminal(*printer.configured_profile) : "unassigned");
    text += "    transport: network\n";
    text += "    network: " + address + "\n";
    if (printer.interface) text += "    interface: " + escape_for_terminal(*printer.interface) + "\n";
    for (std::size_t i = 1; i < printer.configured_names.size(); ++i)
        text += "    also configured as: " + escape_for_terminal(printer.configured_names[i]) + "\n";
    if (auto written = out.write(text); !written) return Unexpected(core_error::WriteHumanOutput{written.error()});
    return {};
}

// "Warning: could not open USB device 0416:5011: {reason}" (or "... inspect the active
// configuration of ..."); a failed write is ignored.
void print_usb_failure_warning(TextWriter& err, const UsbDiscoveryFailure& failure) {
    write_lines(err, fmt::format("Warning: {} USB device {}: {}\n",
                                 failure.configuration_failed ? "could not inspect the active configuration of"
                                                              : "could not open",
                                 usb_ids_text(failure.vendor_id, failure.product_id),
                                 escape_for_terminal(failure.message)));
}

// One numbered entry, with the bar suspended; updates the reporter's flags and state.
void report_discovered_printer(DiscoveryReporter& reporter, const DiscoveredUsbPrinter& printer) {
    // Set before the write and regardless of its result, so the hints after Ctrl+C know of a new
    // printer even when its entry was not printed.
    if (printer.is_new()) reporter.saw_new_usb = true;
    write_entry(reporter, [&](TextWriter& out, std::uint64_t number) {
        return print_discovered_usb_printer(out, number, printer);
    });
}

void report_discovered_printer(DiscoveryReporter& reporter, const DiscoveredNetworkPrinter& printer) {
    if (printer.is_new()) reporter.saw_new_network = true;
    write_entry(reporter, [&](TextWriter& out, std::uint64_t number) {
        return print_discovered_network_printer(out, number, printer);
    });
}

}  // namespace

void DiscoveryTerminalSink::operator()(const DiscoveryEvent& event) {
    auto& r = reporter_;
    // There is no catch-all case, so a new event type fails to compile here until it is handled.
    std::visit(
        Overloaded{
            [&](const DiscoveryPrepared& prepared) { above_bar(r.bar, [&] { show_discovery_scope(*r.err, prepared); }); },
            [&](const DiscoveredUsbPrinter& usb) { report_discovered_printer(r, usb); },
            [&](const UsbDiscoveryFailure& failure) {
                above_bar(r.bar, [&] { print_usb_failure_warning(*r.err, failure); });
            },
            [&](const DiscoveredNetworkPrinter& network) { report_discovered_printer(r, network); },
            [&](const DiscoveryProgress& progress) {
                if (r.bar != nullptr) {
                    // The length is taken from the first progress event only; later events just
                    // move the position.
                    if (!length_set_) r.bar->set_length(progress.total);
                    r.bar->set_position(progress.completed);
                }
                length_set_ = true;
            },
        },
        event);
}

// To be called once the scan has completed, since only then is a count of zero a result worth
// printing.
Result<void, CliError> finish_discovery_report(DiscoveryReporter& reporter) {
    if (reporter.printed == 0 && !reporter.closed) {
        auto written = reporter.out->write("No printers discovered.\n");
        if (written) written = reporter.out->flush();
        if (!written) {
            // As in write_entry, a closed pipe is not an error, so the function still returns
            // success unless an error was held before. An earlier error is not overwritten by a
            // later one.
            if (is_broken_pipe(written.error())) {
                reporter.closed = true;
                if (reporter.stop) reporter.stop();
            } else if (!reporter.error) {
                reporter.error = core_error::WriteHumanOutput{written.error()};
            }
        }
    }
    if (reporter.error) {
        CliError error = std::move(*reporter.error);
        // A moved-from optional still holds a value, so the reset is needed to keep a second call
        // from returning the emptied error.
        reporter.error.reset();
        return Unexpected(std::move(error));
    }
    return {};
}

// When both kinds were seen the general command is shown, without a transport. When neither was,
// nothing is written.
void print_registration_hints(TextWriter& err, bool saw_new_usb, bool saw_new_network, std::uint16_t port) {
    std::string line;
    if (saw_new_usb && saw_new_network) {
        line = "Register a new printer with: kestrove printers add <NAME>";
    } else if (saw_new_usb) {
        line = "Register a new USB printer with: kestrove printers add <NAME> --transport usb";
    } else if (saw_new_network) {
        line = "Register a new network printer with: kestrove printers add <NAME> --transport network --discover";
        // The port is repeated only when it differs from the default, so that the suggested
        // command looks where this scan did: a scan on a non-default 9200 adds " --port 9200".
        if (port != kDefaultDiscoveryPort) line += fmt::format(" --port {}", port);
    } else {
        return;
    }
    write_lines(err, line + "\n");
}

}  // namespace kestrove
