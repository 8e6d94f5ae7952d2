#pragma once
// Discovery on the terminal: the scope lines, one numbered entry per printer found (on
// standard output, so that a pipe gets the list alone), the USB warnings, the closing line and
// the registration hints (on standard error, like the progress bar). Text from the inventory
// and from devices is escaped before it is written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/printers/discover/discovery.h"
#include "app/errors.h"
#include "app/platform/screen.h"
#include "render/result.h"

namespace kestrove {

// The state of the numbered list of one `printers discover`.
struct DiscoveryReporter {
    std::optional<CliError> error;  // the first failed entry write that was not a broken pipe
    std::uint64_t printed = 0;
    ProgressBar* bar = nullptr;
    TextWriter* out = nullptr;
    TextWriter* err = nullptr;
    std::function<void()> stop;  // fired once when standard output turns out to be closed
    bool saw_new_usb = false;
    bool saw_new_network = false;
    bool closed = false;
};

// The sink of `printers discover`; never fails the run.
class DiscoveryTerminalSink {
public:
    explicit DiscoveryTerminalSink(DiscoveryReporter& reporter) : reporter_(reporter) {}
    void operator()(const DiscoveryEvent& event);

private:
    DiscoveryReporter& reporter_;
    bool length_set_ = false;
};

// "Scanning {n} network(s) on port {port} ({total} address(es)):" and one "  - subnet (if)"
// line per target, without a final line feed.
std::string scanning_line(const std::vector<ScanNetwork>& targets, std::uint16_t port);
// "Skipped {description}, scan it with --subnet {subnet}" or "Skipped {description}".
std::string skipped_network_line(const SkippedNetwork& skipped);

// The scope lines of `printers discover` for the Prepared event, to `err`.
void show_discovery_scope(TextWriter& err, const DiscoveryPrepared& prepared);
// The scope lines of `printers add --discover` (no configuration line).
void show_add_discovery_scope(TextWriter& err, const DiscoveryOptions& options,
                              const std::vector<ScanNetwork>& networks, const std::vector<SkippedNetwork>& skipped);

// One numbered entry, with the bar suspended; updates the reporter's flags and state.
void report_discovered_printer(DiscoveryReporter& reporter, const DiscoveredUsbPrinter& printer);
void report_discovered_printer(DiscoveryReporter& reporter, const DiscoveredNetworkPrinter& printer);

// The lines of one entry; WriteHumanOutput with the first failed write.
Result<void, CliError> print_discovered_usb_printer(TextWriter& out, std::uint64_t number,
                                                    const DiscoveredUsbPrinter& printer);
Result<void, CliError> print_discovered_network_printer(TextWriter& out, std::uint64_t number,
                                                        const DiscoveredNetworkPrinter& printer);
// "Warning: could not open USB device 0416:5011: {reason}" (or "... inspect the active
// configuration of ..."); a failed write is ignored.
void print_usb_failure_warning(TextWriter& err, const UsbDiscoveryFailure& failure);

// "No printers discovered." when nothing was reported; then the held error, if any.
Result<void, CliError> finish_discovery_report(DiscoveryReporter& reporter);
// The one registration hint for what was seen, if any, to `err`.
void print_registration_hints(TextWriter& err, bool saw_new_usb, bool saw_new_network, std::uint16_t port);

// Standard error as a TextWriter (unlocked; each write is flushed).
class StderrWriter final : public TextWriter {
public:
    Result<void, platform::OsError> write(std::string_view text) override;
    Result<void, platform::OsError> flush() override;
};

// Whether an I/O error is a closed pipe.
bool is_broken_pipe(const IoError& error);

}  // namespace kestrove
