// The serve command: option checks, the virtual IP printer, the web server, and the end.
#include "app/features/serve/serve_command.h"
#include "app/core/text_forms.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <memory>

#include "app/features/serve/serve_options.h"
#include "app/core/command_output.h"
#include "app/core/errors.h"
#include "app/core/scope_exit.h"
#include "app/features/capture/capture_listener.h"
#include "app/features/capture/render_job.h"
#include "app/features/profiles/catalog.h"
#include "app/http/listen.h"
#include "app/platform/browser_opener.h"
#include "app/platform/process_resources.h"
#include "app/async/runtime.h"
#include "app/features/capture/job_store.h"
#include "app/features/serve/web_server.h"
#include "app/features/render/render_errors.h"
#include "app/features/serve/serve_errors.h"
#include "render/render.h"

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void write_line(const std::string& line) { write_error_text(line + "\n"); }

}  // namespace

// Settings, listener choice, profile and idle time are checked before a port is bound, so a bad
// option leaves nothing to undo. The arguments are taken by value because the coroutine still
// reads them after its suspensions, when a caller's own object could be gone.
asio::awaitable<CommandResult> run_serve_command(ServeArgs args, bool non_interactive) {
    auto rendering = render_options(args.settings);
    if (!rendering) co_return Unexpected(CliError(std::move(rendering).error()));
    if (!args.listen.requested && !args.web_listen.requested) co_return Unexpected(serve_error::NoListener{});
    // With only the printer requested, no_web_app would have nothing to act on, so the combination
    // is refused rather than ignored.
    if (args.no_web_app && !args.web_listen.requested) co_return Unexpected(serve_error::NoWebAppWithoutWebListener{});
    const std::string profile_id = args.settings.profile_id();
    auto profile = lookup_profile(profile_id);
    if (!profile) co_return Unexpected(CliError(std::move(profile).error()));
    write_line("Profile: " + profile_id);
    auto idle = idle_timeout_from_seconds(args.idle_timeout);
    if (!idle) co_return Unexpected(serve_error::InvalidIdleTimeout{});

    // This coroutine's own executor serves the signal set and the browser opener; the printer's
    // connections go to the workers chosen below.
    auto executor = co_await asio::this_coro::executor;
    // Connections run on the worker threads when there is a run time (always, but in tests).
    auto workers = has_current_runtime() ? current_runtime().worker_executor() : executor;

    // The virtual IP printer.
    std::optional<tcp::endpoint> printer_address;
    // Stays empty when no printer was requested; the capture listener is spawned all the same and
    // is then given no acceptor.
    std::optional<tcp::acceptor> printer_listener;
    if (args.listen.requested) {
        // Opened on the strand its accept loop runs on.
        auto bound = bind_first_free_port_on(asio::make_strand(workers), args.listen.address, kRawFirstPort, kRawLastPort);
        if (!bound) {
            const auto& e = bound.error();
            // An error without an address means that the automatic search found no free port;
            // otherwise it names the address that could not be bound.
            if (!e.address) co_return Unexpected(serve_error::NoAutomaticRawPort{});
            co_return Unexpected(serve_error::BindRawPrinter{*e.address, IoError::from_error_code(e.error)});
        }
        boost::system::error_code ec;
        // The address is read back from the socket because an automatically chosen port is known
        // only after the bind. The banner and the web server need it later, when the acceptor has
        // been moved away.
        auto local = bound->local_endpoint(ec);
        if (ec) {
            bound->close(ec);
            co_return Unexpected(serve_error::ServeRawPrinter{IoError::from_error_code(ec)});
        }
        printer_address = local;
        printer_listener.emplace(std::move(*bound));
        if (!is_loopback_address(local.address()))
            write_line("warning: the virtual IP printer accepts receipt data beyond loopback on " + socket_address_text(local));
    }

    // serve runs for days: big jobs and renders must not leave their peak behind.
    platform::keep_large_blocks_apart();
    // One store is given to both the capture listener and, at the end, the web server, so both
    // work on the same jobs.
    auto store = capture::new_job_store(args.settings);
    CaptureSettings settings;
    settings.store = store;
    settings.render = make_capture_renderer(**profile, *rendering);
    settings.idle_timeout = *idle;
    settings.blocking = runtime_blocking_runner();
    settings.render_lanes = default_render_lanes();
    settings.budget = std::make_shared<CaptureBudget>(default_capture_limits());
    // From here on each co_return passes through the scope guard below, which refers to this
    // object and so must be declared after it, to run before it is destroyed.
    auto capture = spawn_capture_listener(std::move(printer_listener), std::move(settings));
    // However serve ends, the virtual IP printer stops accepting.
    const ScopeExit stop_capture([&capture] { capture.abort(); });

    const std::optional<BannerVirtualPrinter> printer_banner =
        printer_address ? std::optional<BannerVirtualPrinter>(BannerVirtualPrinter{*printer_address, *idle}) : std::nullopt;

    // Ctrl+C is listened for before the banner tells the user to press it.
    asio::signal_set signals(executor);
    boost::system::error_code signal_error;
    // A failure is only kept here, since the kind that reports it depends on the mode:
    // ServeRawPrinter without a web listener, ServeWeb with one.
    signals.add(SIGINT, signal_error);

    // Printer only: the coroutine sleeps on the signal while captures go on elsewhere. as_tuple
    // hands a failed wait back as a value instead of throwing, and either outcome ends the command
    // with success.
    if (!args.web_listen.requested) {
        if (signal_error) co_return Unexpected(serve_error::ServeRawPrinter{IoError::from_error_code(signal_error)});
        for (const auto& line : serve_banner_lines(std::nullopt, printer_banner)) write_line(line);
        (void)co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return CommandResult{};
    }

    // The capture listener is already running by now, so a failed bind ends it too, through the
    // scope guard.
    auto web_bound = co_await bind_first_free_port(args.web_listen.address, kWebFirstPort, kWebLastPort);
    if (!web_bound) {
        const auto& e = web_bound.error();
        if (!e.address) co_return Unexpected(serve_error::NoAutomaticWebPort{});
        co_return Unexpected(serve_error::BindWeb{*e.address, IoError::from_error_code(e.error)});
    }
    auto conditions = browser_environment();
    conditions.no_web_app = args.no_web_app;
    conditions.no_open = args.no_open;
    conditions.non_interactive = non_interactive;
    conditions.stderr_is_terminal = platform::standard_error_is_terminal();
    // Decided before the banner but acted on only after it, so the address is printed even when
    // the opener fails.
    const bool open_browser = should_open_browser(conditions);

    boost::system::error_code ec;
    const auto web_address = web_bound->local_endpoint(ec);
    if (ec) {
        web_bound->close(ec);
        co_return Unexpected(serve_error::ServeWeb{IoError::from_error_code(ec)});
    }
    if (signal_error) co_return Unexpected(serve_error::ServeWeb{IoError::from_error_code(signal_error)});
    // The link is built from browser_endpoint's result, while the banner below gets the address as
    // bound.
    const std::string url = "http://" + socket_address_text(browser_endpoint(web_address)) + "/";
    for (const auto& line : serve_banner_lines(BannerWeb{web_address, !args.no_web_app}, printer_banner)) write_line(line);
    if (open_browser) {
        // An opener that starts and then fails (no browser installed) is reported the same way.
        auto warn = [url](const std::string& error) {
            write_line("warning: could not open the browser (" + error + "); open " + url + " manually");
        };
        // The same callback covers a failure to start, reported at once, and a later one, reported
        // by the opener. It keeps its own copy of the link for that later call, and neither
        // failure stops the server.
        if (auto opened = platform::open_in_default_browser(url, executor, warn); !opened) warn(opened.error());
    }

    serve::WebServerOptions options;
    options.web_app = !args.no_web_app;
    options.virtual_printer = printer_address;
    options.config = args.config;
    options.extension_id = args.extension_id;
    // Passed as a pointer to a local of this coroutine, which stays alive because the coroutine is
    // suspended in the co_await below while the server runs.
    options.signals = &signals;
    // The acceptor, options and store are given up here, so nothing after this line may use them.
    // When the server returns, with or without an error, leaving the coroutine also stops the
    // printer.
    auto served = co_await serve::run_web_server(std::move(*web_bound), std::move(options), std::move(store));
    if (!served) co_return Unexpected(serve_error::ServeWeb{IoError::from_error_code(served.error())});
    co_return CommandResult{};
}

}  // namespace kestrove
