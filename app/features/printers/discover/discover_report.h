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
#include "app/core/errors.h"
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

// The scope lines of `printers add --discover` (no configuration line).
void show_add_discovery_scope(TextWriter& err, const DiscoveryOptions& options,
                              const std::vector<ScanNetwork>& networks, const std::vector<SkippedNetwork>& skipped);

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

}  // namespace kestrove
