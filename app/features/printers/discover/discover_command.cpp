/*
 * Runs one discovery scan in the terminal and decides how the command ends. Options and plan are
 * prepared first, so their errors return before a progress bar exists. Then three waits race:
 * Ctrl+C, a stop request from the reporter, and the scan itself, whose events the sink passes to
 * the reporter. After the race the shared reporter is checked in a fixed order: closed output,
 * interruption, held write error, and last the outcome of the scan.
 */
#include "app/features/printers/discover/discover_command.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/features/printers/discover/discovery.h"
#include "app/features/printers/discover/discover_report.h"
#include "app/platform/console.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

void style_scan_progress_bar(ProgressBar& bar, const asio::any_io_executor& executor) {
    bar.set_redraw_scheduler([executor](std::chrono::milliseconds delay, std::function<void()> redraw) {
        // The handler holds a shared pointer to its own timer, which keeps the timer alive after
        // this function returns. Destroying it earlier would cancel the wait and drop the redraw.
        auto timer = std::make_shared<asio::steady_timer>(executor, delay);
        timer->async_wait([timer, redraw = std::move(redraw)](const boost::system::error_code& ec) {
            if (!ec) redraw();
        });
    });
    if (!bar.set_style(kScanProgressTemplate, kScanProgressChars))
        fatal_stop("the progress bar template is a compile-time constant");
    bar.set_message(std::string(kScanProgressMessage));
}

namespace {

// A notification that is kept until it is waited for.
class StopNotifier {
public:
    explicit StopNotifier(const asio::any_io_executor& executor) : timer_(executor) {}
    void notify() {
        // The flag is set before the cancel so that the woken wait finds it and ends. A notify
        // that comes before wait starts is not lost either, since the loop then never suspends.
        fired_ = true;
        timer_.cancel();
    }
    asio::awaitable<void> wait() {
        while (!fired_) {
            // This expiry is never reached; the timer serves only as something notify can cancel.
            timer_.expires_at(asio::steady_timer::time_point::max());
            (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
            // The wait wakes both for notify and when another side of the race has won. Throwing
            // in the second case keeps a cancelled wait from counting as a completed one.
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
        }
    }

private:
    bool fired_ = false;
    asio::steady_timer timer_;
};

// Completes at Ctrl+C. When Ctrl+C cannot be listened for it never completes, so the scan
// runs to its end.
asio::awaitable<void> wait_for_ctrl_c(asio::signal_set& signals, bool listening) {
    if (listening) {
        auto [ec, signal] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)signal;
        if (!ec) co_return;
    }
    // Also reached when waiting for the signal fails. Only cancellation ends this wait, and the
    // throw below keeps that from being taken for Ctrl+C.
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    (void)co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

asio::awaitable<CommandResult> run_discover_printers(std::optional<std::filesystem::path> config,
                                                     DiscoverPrintersArgs args) {
    auto options = discovery_options(args.transport, args.port, std::move(args.subnet), args.timeout);
    if (!options) co_return Unexpected(std::move(options.error()));
    // A scan without networks has no meaningful port, so the default is used and the hint then
    // adds no --port.
    const std::uint16_t hint_port = scope_includes_network(options->scope) ? options->port : kDefaultDiscoveryPort;
    auto plan = prepare_discovery(config, *options);
    if (!plan) co_return Unexpected(std::move(plan.error()));

    auto executor = co_await asio::this_coro::executor;
    ProgressBar bar;
    style_scan_progress_bar(bar, executor);
    auto out = lock_standard_output();
    StderrWriter err;
    StopNotifier stop(executor);
    DiscoveryReporter reporter;
    reporter.bar = &bar;
    reporter.out = &out;
    reporter.err = &err;
    // `stop` is declared before `reporter`, so the reference held here stays valid for the
    // reporter's whole life.
    reporter.stop = [&stop] { stop.notify(); };

    // The scan starts only once Ctrl+C is listened for (or listening was attempted).
    asio::signal_set signals(executor);
    boost::system::error_code listen_error;
    signals.add(SIGINT, listen_error);

    // The first to succeed cancels the others. The index tells which: 0 for Ctrl+C, 1 for the stop
    // request, 2 for the scan, which alone carries a value.
    auto ended = co_await (wait_for_ctrl_c(signals, !listen_error) || stop.wait() ||
                           run_discovery(std::move(*plan), DiscoveryTerminalSink(reporter)));
    bar.finish_and_clear();

    // Tested before the index, because a reader that went away, as with a pipe into head, ends the
    // command successfully.
    if (reporter.closed) co_return CommandResult{};
    if (ended.index() == 0) {
        // An interrupted scan has no outcome, so the hints rely on the flags the reporter gathered
        // so far. Status 130 is 128 plus 2, the number of SIGINT.
        print_registration_hints(err, reporter.saw_new_usb, reporter.saw_new_network, hint_port);
        exit_process(130);
    }
    if (reporter.error) {
        CliError error = std::move(*reporter.error);
        reporter.error.reset();
        co_return Unexpected(std::move(error));
    }
    // The stop notifier fires only with `closed` set, so the run finished here.
    auto& outcome = std::get<2>(ended);
    if (!outcome) co_return Unexpected(CliError(std::move(outcome.error())));
    if (auto finished = finish_discovery_report(reporter); !finished) co_return Unexpected(std::move(finished.error()));
    print_registration_hints(err, outcome->new_usb_found, outcome->new_network_found, hint_port);
    co_return CommandResult{};
}

}  // namespace kestrove
