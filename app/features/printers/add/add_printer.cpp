/*
 * Registers one printer in the configuration, from options, from answers at the terminal, or from
 * a mix of both. run_add_printer loads the inventory and settles the connection, then the name,
 * then the profile; save_registration checks the whole again, stores it and reports it. USB
 * interfaces are narrowed in steps: those already configured drop out, the rest become one
 * candidate per OUT endpoint, and a selector or a question picks one. The questions of a run share
 * one terminal, opened when the first is asked. A name that is refused is asked for again when
 * prompting is allowed; other failures end the run.
 */
#include "app/features/printers/add/add_printer.h"
#include "app/core/text_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <tuple>
#include <utility>
#include <variant>

#include "app/config/paths.h"
#include "app/core/overloaded.h"
#include "app/core/value_text.h"
#include "app/core/command_output.h"
#include "app/features/printers/discover/discover_report.h"
#include "app/features/printers/list/printer_list.h"
#include "app/features/profiles/finder.h"
#include "app/features/profiles/search.h"
#include "app/platform/console.h"
#include "app/platform/utf8_text.h"
#include "app/prompt/select.h"
#include "app/prompt/text.h"
#include "app/core/terminal_text.h"
#include "app/features/printers/printers_errors.h"

namespace kestrove {

namespace {

// The USB device that the options name. check_usb_selectors builds it only when both ids are
// present; the serial number is an extra condition, and without it a device matches whatever its
// serial number is.
struct UsbSelectorOptions {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
};

}  // namespace

// ---------------------------------------------------------------- checks

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// The last check before add_printer. It repeats tests made while the answers were gathered, so a
// request is held to the same rules whichever way its parts were obtained. The name and profile
// are tested before the connection, and the first failure is the one returned.
Result<AddPrinterRequest, ApplicationError> validate_registration(std::optional<std::filesystem::path> config,
                                                                   std::string name,
                                                                   std::optional<std::string> profile,
                                                                   PrinterConnection connection) {
    if (is_blank(name)) return Unexpected(printers_error::BlankPrinterName{});
    if (profile && is_blank(*profile)) return Unexpected(printers_error::BlankPrinterProfile{});
    KESTROVE_TRY(std::visit(
        Overloaded{
            [](const NetworkEndpoint& network) -> Result<void, ApplicationError> {
                if (is_blank(network.host)) return Unexpected(printers_error::BlankPrinterHost{});
                if (network.port == 0) return Unexpected(printers_error::InvalidPrinterPort{});
                return {};
            },
            [](const UsbSelector& usb) -> Result<void, ApplicationError> {
                if (usb.serial_number && is_blank(*usb.serial_number))
                    return Unexpected(printers_error::BlankUsbSerialNumber{});
                // In a USB endpoint address the bit 0x80 gives the direction, and it is clear for
                // OUT. 0x02 passes, while 0x00 (the control endpoint) and 0x82 (an IN address) are
                // refused.
                if (usb.out_endpoint < 0x01 || usb.out_endpoint > 0x0F)
                    return Unexpected(printers_error::InvalidUsbOutEndpoint{usb.out_endpoint});
                // IN addresses have 0x80 set, so endpoint 1 is 0x81 and endpoint 15 is 0x8F. An
                // absent IN endpoint passes, because new_usb_candidates records one only when the
                // interface has exactly one.
                if (usb.in_endpoint && (*usb.in_endpoint < 0x81 || *usb.in_endpoint > 0x8F))
                    return Unexpected(printers_error::InvalidUsbInEndpoint{*usb.in_endpoint});
                return {};
            },
        },
        connection));
    return AddPrinterRequest{std::move(config), std::move(name), std::move(profile), std::move(connection)};
}

namespace {

// Blank: BlankPrinterName; the name of a configured printer (bytes): PrinterAlreadyConfigured.
Result<void, ApplicationError> validate_new_printer_name(const std::string& name, const PrinterInventory& inventory) {
    if (is_blank(name)) return Unexpected(printers_error::BlankPrinterName{});
    // Names that differ in case are different names here: "Desk" passes beside a configured
    // "desk".
    for (const auto& entry : inventory.printers)
        if (entry.name == name) return Unexpected(printers_error::PrinterAlreadyConfigured{name});
    return {};
}

}  // namespace

// ---------------------------------------------------------------- USB candidates

namespace {

// Both ids: a selector; none of the three: nothing; anything else: IncompleteUsbSelector.
Result<std::optional<UsbSelectorOptions>, CliError> check_usb_selectors(std::optional<std::uint16_t> vendor_id,
                                                                       std::optional<std::uint16_t> product_id,
                                                                       std::optional<std::string> serial) {
    if (vendor_id && product_id) return std::optional<UsbSelectorOptions>(UsbSelectorOptions{*vendor_id, *product_id, std::move(serial)});
    if (!vendor_id && !product_id && !serial) return std::optional<UsbSelectorOptions>();
    // Reached with a single id, or with a serial number that lacks one or both ids: a serial
    // number alone does not select a device.
    return Unexpected(printers_error::IncompleteUsbSelector{});
}

// The printer interfaces of every printer-class device; the first device that cannot be
// inspected fails the whole listing (OpenUsbDevice / InspectUsbConfiguration).
Result<std::vector<ConnectedUsbInterface>, ApplicationError> enumerate_usb_candidates(platform::UsbBackend& usb) {
    auto devices = list_usb_devices(usb);
    if (!devices) return Unexpected(std::move(devices.error()));
    std::vector<ConnectedUsbInterface> interfaces;
    for (const auto& device : *devices) {
        // Other devices are skipped before they are inspected, so one that cannot be opened, such
        // as a keyboard in use, does not fail the listing.
        if (!is_printer_class_device(device)) continue;
        auto found = inspect_usb_printer_device(usb, device);
        if (!found) return Unexpected(std::move(found.error()));
        for (auto& interface : *found) interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

// One matching entry claims the whole interface, so none of its OUT endpoints is offered again,
// even if the entry uses just one of them.
bool claimed(const ConnectedUsbInterface& interface, const PrinterInventory& inventory) {
    const auto usb = usb_printers(inventory);
    return std::any_of(usb.begin(), usb.end(),
                       [&](const UsbPrinterEntry& entry) { return usb_entry_matches_interface(interface, entry); });
}

std::string candidate_label(const std::optional<std::string>& product, const std::optional<std::string>& manufacturer) {
    return usb_printer_label(product, manufacturer);
}

}  // namespace

// Turns the interfaces that no configured printer claims into choices, one per OUT endpoint: an
// interface with OUT endpoints 0x01 and 0x02 gives two candidates, and one with no OUT endpoint
// gives none. With two or more candidates the result is sorted for display.
std::vector<UsbCandidate> new_usb_candidates(const std::vector<ConnectedUsbInterface>& interfaces,
                                             const PrinterInventory& inventory) {
    // These pointers refer to elements of `interfaces`, which stays unchanged during the call. The
    // list is completed before any candidate is built, because the shared-identity test compares
    // each interface with all the others that remain.
    std::vector<const ConnectedUsbInterface*> remaining;
    for (const auto& interface : interfaces)
        if (!claimed(interface, inventory)) remaining.push_back(&interface);

    std::vector<UsbCandidate> candidates;
    for (const auto* interface : remaining) {
        bool shared = false;
        // Without a serial number, what gets stored cannot tell two devices of one model apart.
        // With equal ids at bus 1 address 4 and bus 1 address 7, a device without a serial number
        // is marked as shared. Two interfaces of one device have the same bus and address and do
        // not mark each other.
        if (!interface->serial_number) {
            shared = std::any_of(remaining.begin(), remaining.end(), [&](const ConnectedUsbInterface* other) {
                return other->vendor_id == interface->vendor_id && other->product_id == interface->product_id &&
                       (other->bus != interface->bus || other->address != interface->address);
            });
        }
        for (std::uint8_t out : interface->out_endpoints) {
            UsbCandidate candidate;
            candidate.bus = interface->bus;
            candidate.manufacturer = interface->manufacturer;
            candidate.product = interface->product;
            candidate.serial_number = interface->serial_number;
            // With several IN endpoints nothing here tells which one belongs to this OUT endpoint,
            // so the field stays empty rather than holding a guess.
            if (interface->in_endpoints.size() == 1) candidate.in_endpoint = interface->in_endpoints.front();
            candidate.vendor_id = interface->vendor_id;
            candidate.product_id = interface->product_id;
            candidate.identity_shared = shared;
            candidate.address = interface->address;
            candidate.interface_number = interface->interface_number;
            candidate.out_endpoint = out;
            candidates.push_back(std::move(candidate));
        }
    }
    if (candidates.size() >= 2) {
        struct Keyed {
            std::string lower;
            std::string label;
            std::size_t position;
        };
        std::vector<Keyed> keys;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            std::string label = candidate_label(candidates[i].product, candidates[i].manufacturer);
            // The members of a braced initializer are evaluated left to right, so lower_case reads
            // `label` before it is moved. Putting the move first would lower-case a string that
            // has already been emptied.
            keys.push_back(Keyed{lower_case(label), std::move(label), i});
        }
        // Indices are sorted instead of the candidates themselves, so that keys[i] keeps
        // describing candidates[i] while the comparison runs.
        std::vector<std::size_t> order(candidates.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto& ca = candidates[a];
            const auto& cb = candidates[b];
            // Orders by label without regard to case, then by exact spelling, then by place on the
            // bus: two equal printers on bus 1 at addresses 7 and 4 are listed with 4 first. The
            // index comes last and breaks any remaining tie, which gives a fixed order although
            // std::sort is not stable.
            return std::tie(keys[a].lower, keys[a].label, ca.bus, ca.address, ca.interface_number, ca.out_endpoint, a) <
                   std::tie(keys[b].lower, keys[b].label, cb.bus, cb.address, cb.interface_number, cb.out_endpoint, b);
        });
        std::vector<UsbCandidate> sorted;
        // Each index occurs once in `order`, so no candidate is moved from twice, and the
        // comparison that reads them has finished by now.
        for (std::size_t i : order) sorted.push_back(std::move(candidates[i]));
        candidates = std::move(sorted);
    }
    return candidates;
}

namespace {

// Matches are candidates, not devices: one printer with two OUT endpoints gives two matches for
// the same ids. pick_usb_printer then has to ask, or reports the choice as ambiguous when it may
// not.
std::vector<UsbCandidate> match_usb_selectors(const std::vector<UsbCandidate>& candidates,
                                              const UsbSelectorOptions& selector) {
    std::vector<UsbCandidate> matches;
    for (const auto& candidate : candidates) {
        if (candidate.vendor_id != selector.vendor_id || candidate.product_id != selector.product_id) continue;
        // Two optionals are compared, so a candidate without a serial number does not match a
        // selector that has one.
        if (selector.serial_number && candidate.serial_number != selector.serial_number) continue;
        matches.push_back(candidate);
    }
    return matches;
}

}  // namespace

// Lists the configured USB printers that are connected now. With none, the text is empty, heading
// included, and run_add_printer writes nothing.
std::string already_configured_text(const std::vector<ConnectedUsbInterface>& interfaces,
                                    const PrinterInventory& inventory) {
    std::string text;
    for (const auto& entry : usb_printers(inventory)) {
        const bool connected = std::any_of(interfaces.begin(), interfaces.end(), [&](const ConnectedUsbInterface& i) {
            return usb_entry_matches_interface(i, entry);
        });
        if (!connected) continue;
        if (text.empty()) text = "Already configured:\n";
        text += "  " + escape_for_terminal(entry.name);
        if (entry.profile) text += " \u00B7 " + escape_for_terminal(*entry.profile);
        text += "\n";
    }
    if (!text.empty()) text += "\n";
    return text;
}

// ---------------------------------------------------------------- option texts

std::string describe_usb_candidate(const UsbCandidate& c) {
    // Equal devices have equal labels, and one device can give several candidates. Bus and address
    // separate the former, interface and OUT endpoint the latter, so the user can tell the lines
    // apart.
    std::string text = candidate_label(c.product, c.manufacturer);
    text += fmt::format(" ({};", usb_ids_text(c.vendor_id, c.product_id));
    text += c.serial_number ? fmt::format(" serial {};", *c.serial_number) : std::string(" no serial;");
    text += fmt::format(" bus {} address {}; interface {}; OUT {})", c.bus, unsigned{c.address},
                        unsigned{c.interface_number}, hex_endpoint(c.out_endpoint));
    return text;
}

// Extra facts go into one pair of parentheses, as in "(via eth0; configured as Desk)", which is
// left out when there are none. A printer that is already configured is labelled here, not removed
// from the choices.
std::string network_printer_text(const DiscoveredNetworkPrinter& printer) {
    std::string text = format_host_port(printer.host, printer.port);
    std::vector<std::string> parts;
    if (printer.interface) parts.push_back("via " + escape_for_terminal(*printer.interface));
    if (!printer.configured_names.empty())
        parts.push_back("configured as " + join_with_comma(printer.configured_names, [](const std::string& n) {
                            return escape_for_terminal(n);
                        }));
    if (!parts.empty()) text += fmt::format(" ({})", fmt::join(parts, "; "));
    return text;
}

std::string new_usb_printer_title(const std::optional<std::string>& name) {
    if (name) return "Select a new USB printer to register as " + quoted_form(*name) + " \u2014 type to filter";
    return "Select a new USB printer \u2014 type to filter";
}

// Returns the message to show, or nothing when the answer is accepted. The digit test refuses an
// empty answer, signs and spaces before parsing, and 65535 is the upper bound for the parser, so
// 70000 gets the first message. A plain 0 parses and gets the second.
std::optional<std::string> validate_port_answer(std::string_view answer) {
    std::uint64_t value = 0;
    const bool digits = !answer.empty() && std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !parse_unsigned_decimal(answer, 65535, value)) return std::string("Enter a port between 1 and 65535");
    if (value == 0) return std::string("Port must be between 1 and 65535");
    return std::nullopt;
}

// Standard input and standard error must both be terminals. Standard output is not looked at, so
// redirecting it does not turn the questions off.
bool add_prompt_allowed(bool non_interactive) {
    return !non_interactive && is_prompt_terminal(StandardStream::Input) && is_prompt_terminal(StandardStream::Error);
}

// ---------------------------------------------------------------- the flow

namespace {

// The questions of one run, on one terminal opened at the first question.
class Questions {
public:
    explicit Questions(const AddPrinterContext& context) : context_(context) {}

    // Callers use the returned index on their own list, so `options` must be in the same order as
    // that list. A prompt that fails becomes PrinterPrompt, which ends the run through the
    // callers' KESTROVE_TRY.
    Result<std::size_t, CliError> select(std::string title, std::vector<std::string> options, std::size_t page_size,
                                         prompt::SelectScorer scorer = prompt::fuzzy_score) {
        auto* terminal = KESTROVE_TRY(open());
        prompt::SelectConfig config;
        config.title = std::move(title);
        config.options = std::move(options);
        config.page_size = page_size;
        config.scorer = std::move(scorer);
        auto index = prompt::run_select(*terminal, config);
        if (!index) return Unexpected(printers_error::PrinterPrompt{index.error().message()});
        return *index;
    }

    // With no validator the answer is returned without a check of its content. The host and name
    // questions work this way, and run_add_printer tests those answers itself.
    Result<std::string, CliError> text(std::string title, std::optional<std::string> default_value = std::nullopt,
                                       prompt::TextValidator validator = {}) {
        auto* terminal = KESTROVE_TRY(open());
        prompt::TextConfig config;
        config.title = std::move(title);
        config.default_value = std::move(default_value);
        config.validator = std::move(validator);
        auto answer = prompt::run_text(*terminal, config);
        if (!answer) return Unexpected(printers_error::PrinterPrompt{answer.error().message()});
        return *answer;
    }

    // Opens the terminal on first use and returns the same one afterwards, so a run whose options
    // answer everything does not open one. The pointer stays owned by this object and must not
    // outlive it. After a failed opening terminal_ is still empty, and a later call tries again.
    Result<platform::Terminal*, CliError> open() {
        if (!terminal_) {
            auto opened = context_.open_terminal ? context_.open_terminal() : prompt::open_prompt_terminal();
            if (!opened) return Unexpected(printers_error::PrinterPrompt{opened.error().message()});
            terminal_ = std::move(*opened);
        }
        return terminal_.get();
    }

private:
    // Held by reference, so the context must outlive this object; both functions that create one
    // keep it as a local beside their own context parameter.
    const AddPrinterContext& context_;
    std::unique_ptr<platform::Terminal> terminal_;
};

Result<PrinterTransport, CliError> prompt_transport(Questions& q) {
    std::vector<std::string> names;
    for (const auto& [transport, name] : kPrinterTransportNames) names.emplace_back(name);
    const std::size_t index = KESTROVE_TRY(q.select("Transport", std::move(names), 7));
    // The names were added in table order, so the index chosen from them is also an index into the
    // table.
    return kPrinterTransportNames[index].first;
}

Result<std::uint16_t, CliError> prompt_network_port(Questions& q) {
    const std::string answer = KESTROVE_TRY(q.text("Network port", std::string("9100"), validate_port_answer));
    std::uint64_t value = 9100;
    // The result can be ignored because validate_port_answer guards this question: a nonempty
    // answer is a number from 1 to 65535, which also fits the cast below. An empty answer keeps
    // 9100.
    if (!answer.empty()) (void)parse_unsigned_decimal(answer, 65535, value);
    return static_cast<std::uint16_t>(value);
}

Result<std::optional<std::string>, CliError> prompt_printer_profile(Questions& q) {
    // The profiles are searched before the terminal is requested, so a failed search is reported
    // without a question being shown.
    auto summaries = search_profiles(ProfileFilter{});
    if (!summaries) return Unexpected(CliError(std::move(summaries.error())));
    const auto choices = profile_choices_with_none(*summaries);
    auto* terminal = KESTROVE_TRY(q.open());
    auto chosen = run_profile_finder(*terminal, "Printer profile", choices);
    if (!chosen) return Unexpected(printers_error::PrinterPrompt{chosen.error().message()});
    // The id may be absent, and the printer is then registered without a profile.
    return chosen->id;
}

Result<UsbCandidate, CliError> prompt_new_usb_printer(Questions& q, const std::vector<UsbCandidate>& candidates,
                                                      const std::optional<std::string>& name) {
    std::vector<std::string> labels;
    for (const auto& candidate : candidates) labels.push_back(describe_usb_candidate(candidate));
    const std::size_t index = KESTROVE_TRY(q.select(new_usb_printer_title(name), std::move(labels), 7));
    // Returned as a copy, since `candidates` can be the local list of matches in pick_usb_printer,
    // which ends with that call.
    return candidates[index];
}

Result<UsbCandidate, CliError> pick_usb_printer(Questions& q, const std::vector<UsbCandidate>& candidates,
                                                const std::optional<UsbSelectorOptions>& selector,
                                                const std::optional<std::string>& name, bool interactive) {
    if (selector) {
        const auto matches = match_usb_selectors(candidates, *selector);
        // Configured printers were removed from the candidates earlier, so ids that name a
        // connected but already registered printer end here too.
        if (matches.empty()) return Unexpected(printers_error::NoMatchingUsbPrinter{});
        if (matches.size() == 1) return matches.front();
        if (!interactive) return Unexpected(printers_error::AmbiguousUsbPrinter{});
        return prompt_new_usb_printer(q, matches, name);
    }
    if (candidates.empty()) return Unexpected(printers_error::NoConnectedUsbPrinters{});
    // This asks even when there is a single candidate. `interactive` needs no test, because
    // run_add_printer has already refused a run that has neither a selector nor permission to
    // prompt.
    return prompt_new_usb_printer(q, candidates, name);
}

// Write failures are dropped on purpose of the order in save_registration: its report comes after
// the printer is stored, and a lost message must not make that look like a failed registration.
void write_text(const AddPrinterContext& context, const std::string& text) {
    if (context.err != nullptr) {
        (void)context.err->write(text);
        (void)context.err->flush();
        return;
    }
    write_error_text(text);
}

using PendingConnection = std::variant<UsbCandidate, NetworkEndpoint>;

Result<std::string, CliError> save_registration(const std::optional<std::filesystem::path>& config, std::string name,
                                                const PendingConnection& connection,
                                                std::optional<std::string> profile, const AddPrinterContext& context) {
    // The connection to store, and whether another device shares its identity.
    auto [stored, shared_identity] = std::visit(
        Overloaded{
            [](const UsbCandidate& usb) {
                // Bus and address are not stored: they separate the candidates now, but a device
                // can get another address when it is plugged in again. The shared flag travels
                // beside the selector, for the warning printed after the save.
                return std::pair<PrinterConnection, bool>{
                    UsbSelector{usb.vendor_id, usb.product_id, usb.serial_number, usb.interface_number,
                                usb.out_endpoint, usb.in_endpoint},
                    usb.identity_shared};
            },
            [](const NetworkEndpoint& network) { return std::pair<PrinterConnection, bool>{network, false}; },
        },
        connection);
    // Taken now because `stored` is moved into the request on the next line, while the report
    // below still needs the transport.
    const PrinterTransport transport = transport_of(stored);
    auto request = validate_registration(config, std::move(name), std::move(profile), std::move(stored));
    if (!request) return Unexpected(CliError(std::move(request.error())));
    auto added = add_printer(std::move(*request));
    if (!added) return Unexpected(CliError(std::move(added.error())));
    std::string text = "Printer: " + escape_for_terminal(added->name) + "\n";
    text += fmt::format("Transport: {}\n", to_string(transport));
    text += "Updated configuration at " + plain_path(added->path) + "\n";
    // A shared identity does not stop the registration; the printer is already stored when this
    // warning is added.
    if (shared_identity) text += "Warning: " + std::string(kNoSerialWarning) + "\n";
    write_text(context, text);
    return added->name;
}

// A path below a file (ENOTDIR) holds no inventory yet: what stops the addition is that its
// directory cannot be made, and adding would fail there, so that is the error, before any question.
ApplicationError directory_failure_or(ApplicationError error) {
    const auto* read = error.get_if<printers_error::ReadPrinterConfiguration>();
    // Other read failures, such as a denied permission, pass through unchanged. With the path
    // notes.txt/printers, where notes.txt is a regular file, reading gives ENOTDIR and the error
    // returned names notes.txt as the directory that cannot be made, with the same system error as
    // its source.
    if (read == nullptr || read->source.os_code != ENOTDIR) return error;
    return printers_error::CreatePrinterConfigurationDirectory{{parent_or_current(read->path), read->source}};
}

}  // namespace

// Options are taken first and questions fill the gaps; when `interactive` is false, a missing
// required part is an error instead. Options that contradict the transport are refused before the
// questions about the connection. The result is the registered name.
Result<std::string, CliError> run_add_printer(std::optional<std::filesystem::path> config, AddPrinterArgs args,
                                              bool interactive, const AddPrinterContext& context) {
    // Only a regular file can take the new printer: a pipe or a device is refused, not waited on.
    auto loaded = load_inventory_or_empty(config);
    if (!loaded) return Unexpected(CliError(directory_failure_or(std::move(loaded).error())));
    const PrinterInventory& inventory = *loaded;
    Questions q(context);

    bool wizard = false;
    std::optional<PrinterTransport> transport = args.transport;
    if (!interactive) {
        if (!args.name) return Unexpected(printers_error::MissingPrinterName{});
        if (!transport) return Unexpected(printers_error::MissingPrinterTransport{});
    } else {
        // Records whether the options left name, transport, host or port open, which later decides
        // if the profile is asked for. A USB printer cannot have a host option, so an interactive
        // USB run counts as a wizard even with its name and both ids given.
        wizard = !(args.name && args.transport && args.host) || !args.port;
        if (!transport) transport = KESTROVE_TRY(prompt_transport(q));
    }

    PendingConnection connection;
    if (*transport == PrinterTransport::Network) {
        // Also covers a transport just chosen at the prompt: a serial number from the command line
        // together with the answer for a network printer stops here, before the host is asked for.
        if (args.vendor_id || args.product_id || args.serial)
            return Unexpected(printers_error::UsbSelectorForNetworkPrinter{});
        std::string host;
        if (args.host) {
            host = *args.host;
        } else if (!interactive) {
            return Unexpected(printers_error::MissingPrinterHost{});
        } else {
            host = KESTROVE_TRY(q.text("Network host"));
        }
        // Covers an option and a typed answer alike. Unlike a refused name, a blank host is not
        // asked for again.
        if (is_blank(host)) return Unexpected(CliError(printers_error::BlankPrinterHost{}));
        // Stays in use only when no port was given and no question may be asked.
        std::uint16_t port = 9100;
        if (args.port) {
            if (*args.port == 0) return Unexpected(CliError(printers_error::InvalidPrinterPort{}));
            port = *args.port;
        } else if (interactive) {
            port = KESTROVE_TRY(prompt_network_port(q));
        }
        connection = NetworkEndpoint{std::move(host), port};
    } else {
        if (args.host) return Unexpected(printers_error::NetworkHostForUsbPrinter{});
        if (args.port) return Unexpected(printers_error::NetworkPortForUsbPrinter{});
        const auto selector = KESTROVE_TRY(check_usb_selectors(args.vendor_id, args.product_id, args.serial));
        // Without questions the ids have to pick the device, so this is refused before any device
        // is listed.
        if (!selector && !interactive) return Unexpected(printers_error::UsbRegistrationRequiresInteractive{});
        auto& usb = context.usb != nullptr ? *context.usb : platform::system_usb_backend();
        auto interfaces = enumerate_usb_candidates(usb);
        if (!interfaces) return Unexpected(CliError(std::move(interfaces.error())));
        // Shown ahead of the choices, since the connected printers it names are the ones missing
        // from them.
        if (interactive) {
            const std::string text = already_configured_text(*interfaces, inventory);
            if (!text.empty()) write_text(context, text);
        }
        const auto candidates = new_usb_candidates(*interfaces, inventory);
        // Tells a desk where each printer is registered from one where nothing is connected: one
        // claimed interface gives one entry in `interfaces` and no candidate. With no interface at
        // all, pick_usb_printer reports NoConnectedUsbPrinters instead.
        if (!interfaces->empty() && !selector && candidates.empty())
            return Unexpected(printers_error::AllUsbPrintersConfigured{});
        connection = KESTROVE_TRY(pick_usb_printer(q, candidates, selector, args.name, interactive));
    }

    std::optional<std::string> name = args.name;
    if (interactive) {
        // A name from the options gets the same treatment as a typed one: if it is blank or taken,
        // the error is shown and the next turn asks. The loop ends with a valid name, or with the
        // error of a failed prompt.
        for (;;) {
            if (!name) name = KESTROVE_TRY(q.text("Printer name"));
            auto valid = validate_new_printer_name(*name, inventory);
            if (valid) break;
            write_text(context, "Error: " + escape_for_terminal(CliError(valid.error()).message()) +
                                    ". Choose another printer name.\n");
            // Without this the next turn would skip the question and refuse the same name again,
            // without end.
            name.reset();
        }
    } else if (auto valid = validate_new_printer_name(*name, inventory); !valid) {
        return Unexpected(CliError(std::move(valid.error())));
    }

    std::optional<std::string> profile;
    if (args.profile) {
        if (is_blank(*args.profile)) return Unexpected(CliError(printers_error::BlankPrinterProfile{}));
        profile = args.profile;
    } else if (wizard) {
        // Asked last, once connection and name are settled. When the options answered everything
        // and no profile was given, the printer is registered without one and no question appears.
        profile = KESTROVE_TRY(prompt_printer_profile(q));
    }
    return save_registration(config, std::move(*name), connection, std::move(profile), context);
}

// A single result is taken without a question, even when prompting is allowed. With several, the
// same texts serve as the choices or, when no question may be asked, as the list inside the error.
// `port` is used just for the error about an empty result.
Result<DiscoveredNetworkPrinter, CliError> pick_discovered_network_printer(
    const std::vector<DiscoveredNetworkPrinter>& found, std::uint16_t port, bool interactive,
    const AddPrinterContext& context) {
    if (found.empty()) return Unexpected(printers_error::NoDiscoveredPrinters{port});
    if (found.size() == 1) return found.front();
    std::vector<std::string> texts;
    for (const auto& printer : found) texts.push_back(network_printer_text(printer));
    if (!interactive) return Unexpected(printers_error::AmbiguousDiscoveredPrinters{std::move(texts)});
    Questions q(context);
    const std::size_t index = KESTROVE_TRY(q.select("Network printer", std::move(texts), 7));
    return found[index];
}

}  // namespace kestrove
