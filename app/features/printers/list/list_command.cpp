/*
 * Runs the two forms of the printer listing and turns each failure into the command's error. The
 * one-shot flow loads the inventory, probes printers where the filter calls for it, assembles the
 * list and prints it while holding standard output. The monitor flow subscribes to a monitor,
 * takes over the terminal and redraws the screen for each snapshot that watch_printer_snapshots
 * hands back, until an interrupt, the end of the snapshots or a failure.
 */
#include "app/features/printers/list/list_command.h"
#include "app/core/text_forms.h"

#include <boost/asio/this_coro.hpp>

#include <cstdio>
#include <string>

#include "app/features/printers/list/monitor_cli.h"
#include "app/core/command_output.h"
#include "app/features/printers/list/printer_list.h"
#include "app/features/printers/monitor.h"
#include "app/features/printers/snapshot.h"
#include "app/platform/console.h"
#include "app/platform/screen.h"
#include "app/features/printers/printers_errors.h"

namespace kestrove {

namespace asio = boost::asio;

namespace {
void write_stderr(const std::string& text) { write_error_text(text); }
}  // namespace

asio::awaitable<CommandResult> run_list_printers_once(std::optional<std::filesystem::path> config,
                                                      ListPrintersArgs args) {
    auto inventory = load_inventory(config);
    if (!inventory) co_return Unexpected(CliError(std::move(inventory.error())));
    auto path = inventory_file_path(config);
    if (!path) co_return Unexpected(CliError(std::move(path.error())));
    write_stderr("Reading configuration from " + plain_path(*path) + "\n");

    ReachabilityFlags flags;
    // The filter is optional, and an absent one compares unequal to Usb: the probe runs for
    // Network and for no filter, and flags keeps its defaults for Usb alone.
    if (args.transport != PrinterTransport::Usb) flags = co_await probe_configured_printers(*inventory);
    auto reading = assemble_printer_list(args.transport, *inventory, *path, flags);
    if (!reading) co_return Unexpected(CliError(std::move(reading.error())));
    {
        // The block releases standard output before the hint goes to standard error. The explicit
        // flush lets a write that fails only there still fail the command.
        auto out = lock_standard_output();
        if (auto printed = print_printer_list(reading->printers, out); !printed) co_return Unexpected(printed.error());
        if (auto flushed = out.flush(); !flushed) co_return Unexpected(core_error::WriteHumanOutput{flushed.error()});
    }
    write_stderr("Discover connected printers with: kestrove printers discover\n");
    co_return CommandResult{};
}

asio::awaitable<CommandResult> run_printer_monitor(std::optional<std::filesystem::path> config,
                                                   ListPrintersArgs args, bool non_interactive) {
    // Refused before the monitor is created or the terminal is touched.
    if (non_interactive || !is_terminal(StandardStream::Output))
        co_return Unexpected(printers_error::PrinterMonitorRequiresInteractive{});

    auto monitor = new_printer_monitor(std::move(config));
    auto subscription = subscribe_monitor(monitor);
    // Ctrl+C is listened for from before the screen is shown until it is left.
    MonitorInterrupt interrupt(co_await asio::this_coro::executor);

    // Declared after the subscription: on every way out the screen is left and standard
    // output released first, then the subscription and the monitor are dropped.
    auto out = lock_standard_output();
    auto entered = enter_monitor_screen(out);
    if (!entered) co_return Unexpected(entered.error());
    // A reference into entered, which therefore has to outlive the loop.
    auto& screen = *entered;

    if (auto drawn = draw_monitor_frame(screen, kMonitorWaitingText); !drawn) {
        leave_monitor_screen(screen);
        co_return Unexpected(drawn.error());
    }
    for (;;) {
        auto outcome = co_await watch_printer_snapshots(subscription, interrupt);
        switch (outcome.kind) {
            case WatchOutcome::Kind::Snapshot: {
                // The filter acts only on the drawing: the snapshot holds printers of either
                // transport, which lets the frame tell an empty inventory from an empty match.
                auto drawn = draw_monitor_frame(screen, render_monitor_frame(*outcome.snapshot, args.transport));
                if (!drawn) {
                    leave_monitor_screen(screen);
                    co_return Unexpected(drawn.error());
                }
                // Leaves only the switch; the loop then waits for the next snapshot.
                break;
            }
            case WatchOutcome::Kind::Interrupted:
            case WatchOutcome::Kind::Ended:
                leave_monitor_screen(screen);
                co_return CommandResult{};
            case WatchOutcome::Kind::SignalFailed:
                leave_monitor_screen(screen);
                co_return Unexpected(printers_error::PrinterMonitorSignal{outcome.error});
        }
    }
}

}  // namespace kestrove
