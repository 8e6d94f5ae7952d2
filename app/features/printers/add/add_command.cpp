// `printers add`, with and without --discover.
#include <boost/asio/this_coro.hpp>

#include "app/features/printers/discover/discovery.h"
#include "app/features/printers/add/add_printer.h"
#include "app/features/printers/discover/discover_command.h"
#include "app/features/printers/discover/discover_report.h"
#include "app/features/printers/add/add_command.h"
#include "app/features/printers/printers_errors.h"

namespace kestrove {

namespace asio = boost::asio;

namespace {

// Scans first and then registers: the endpoint picked from the scan is put into `args`, and
// run_add_printer goes on as if the command line had named it.
asio::awaitable<CommandResult> add_by_discovery(std::optional<std::filesystem::path> config, AddPrinterArgs args,
                                                bool non_interactive) {
    if (args.transport == PrinterTransport::Usb) co_return Unexpected(printers_error::DiscoverForUsbPrinter{});
    // An absent transport becomes Network as well, so run_add_printer neither asks for it nor
    // reports it missing.
    args.transport = PrinterTransport::Network;
    const std::uint16_t port = args.port.value_or(kDefaultDiscoveryPort);
    const std::uint64_t timeout_ms = args.timeout.value_or(kDefaultDiscoveryTimeoutMs);
    if (port == 0) co_return Unexpected(CliError(printers_error::InvalidPrinterPort{}));

    DiscoveryOptions options;
    options.scope = DiscoveryScope::NetworkOnly;
    options.requested_subnets = args.subnet;
    options.port = port;
    options.timeout_ms = timeout_ms;
    auto plan = prepare_discovery(config, options);
    if (!plan) co_return Unexpected(std::move(plan.error()));

    ProgressBar bar;
    style_scan_progress_bar(bar, co_await asio::this_coro::executor);
    StderrWriter err;
    bool length_set = false;
    auto sink = [&](const DiscoveryEvent& event) {
        if (const auto* prepared = std::get_if<DiscoveryPrepared>(&event)) {
            bar.suspend([&] { show_add_discovery_scope(err, prepared->options, prepared->targets, prepared->skipped); });
        } else if (const auto* progress = std::get_if<DiscoveryProgress>(&event)) {
            // The bar takes its length from the first progress event; later events just move the
            // position.
            if (!length_set) bar.set_length(progress->total);
            length_set = true;
            bar.set_position(progress->completed);
        }
    };
    auto outcome = co_await run_discovery(std::move(*plan), sink);
    // Cleared before the outcome is looked at, so the bar is gone ahead of an error message as
    // well as ahead of the next question.
    bar.finish_and_clear();
    if (!outcome) co_return Unexpected(CliError(std::move(outcome.error())));

    auto chosen = pick_discovered_network_printer(outcome->network_printers, port, add_prompt_allowed(non_interactive));
    if (!chosen) co_return Unexpected(std::move(chosen.error()));
    args.host = chosen->host;
    args.port = chosen->port;
    // Host, port and transport are set by now. If a name was given too, run_add_printer asks
    // nothing more, not even for a profile, unless it refuses that name.
    auto added = run_add_printer(std::move(config), std::move(args), add_prompt_allowed(non_interactive));
    if (!added) co_return Unexpected(std::move(added.error()));
    co_return CommandResult{};
}

}  // namespace

// Both paths end in run_add_printer, a plain call that finishes its questions and the save before
// this coroutine goes on. The name it returns is dropped, as save_registration has already printed
// it.
asio::awaitable<CommandResult> run_add_printers(std::optional<std::filesystem::path> config, AddPrinterArgs args,
                                                bool non_interactive) {
    if (args.discover) co_return co_await add_by_discovery(std::move(config), std::move(args), non_interactive);
    auto added = run_add_printer(std::move(config), std::move(args), add_prompt_allowed(non_interactive));
    if (!added) co_return Unexpected(std::move(added.error()));
    co_return CommandResult{};
}

// Passes `interactive` as true without consulting add_prompt_allowed, so the caller decides that
// questions are possible here.
Result<std::string, CliError> add_printer_from_print(const std::optional<std::filesystem::path>& config) {
    return run_add_printer(config, AddPrinterArgs{}, true);
}

}  // namespace kestrove
