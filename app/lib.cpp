#include "app/lib.h"

#include "app/cli/args.h"
#include "app/cli/command_tree.h"
#include "app/core/command_result.h"
#include "app/core/command_output.h"
#include "app/platform/console.h"
#include "app/platform/lone_console.h"
#include "app/telemetry/telemetry.h"

#include <chrono>
#include <cstdio>

namespace kestrove {

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    return args;
}

namespace {

// One overload per alternative of the command variant. The awaited runners are returned as
// they are; the ones that run to completion are wrapped so that they run when awaited.
boost::asio::awaitable<CommandResult> run_command(RenderArgs args, bool) {
    co_return run_render_command(std::move(args));
}
boost::asio::awaitable<CommandResult> run_command(PrintArgs args, bool non_interactive) {
    return run_print_command(std::move(args), non_interactive, add_printer_from_print);
}
boost::asio::awaitable<CommandResult> run_command(ServeArgs args, bool non_interactive) {
    return run_serve_command(std::move(args), non_interactive);
}
boost::asio::awaitable<CommandResult> run_command(PrintersArgs args, bool non_interactive) {
    return run_printers_command(std::move(args), non_interactive);
}
boost::asio::awaitable<CommandResult> run_command(ProfilesArgs args, bool non_interactive) {
    co_return run_profiles_command(std::move(args), non_interactive);
}
boost::asio::awaitable<CommandResult> run_command(TelemetryArgs args, bool) {
    co_return run_telemetry_command(args.command);
}
boost::asio::awaitable<CommandResult> run_command(SendTelemetryArgs, bool) {
    fatal_stop("internal error: entered unreachable code: handled before dispatch in main");
}

// Hands the command to its runner and returns the runner's result unchanged. The runner's task
// is made in its own statement and then awaited by name: g++ 12 can destroy the argument
// temporaries of a co_await full-expression twice.
boost::asio::awaitable<CommandResult> dispatch_command(Cli cli) {
    const bool non_interactive = cli.non_interactive;
    auto task = std::visit([&](auto& args) { return run_command(std::move(args), non_interactive); }, cli.command);
    co_return co_await std::move(task);
}

void write_error_line(const CliError& error) {
    write_error_text("error: " + error.message() + "\n");
}

[[noreturn]] void report_usage_error(const cli::ParseResult& matches, const CliError& error) {
    auto exit = cli::usage_error_for(cli_definition(), cli::subcommand_path(matches), error.message());
    if (!exit) fatal_stop(exit.error());
    exit->exit();
}

// Started by a double click in Explorer, the program is alone on a console that closes the
// moment it ends: the help it shows without arguments would be gone before anyone read it.
constexpr std::string_view kLoneConsoleNotice =
    "\nkestrove is a command-line program: open a command prompt or PowerShell and run it there,\n"
    "for example: kestrove.exe --help\n"
    "Press any key to close this window.\n";

// Runs the command of the given arguments (the first is the executable).
boost::asio::awaitable<std::uint8_t> run_with_args(std::vector<std::string> args) {
    auto parsed = cli::parse_command_line(cli_definition(), args);
    if (!parsed && args.size() <= 1) {
        parsed.error().write();
        hold_lone_console(kLoneConsoleNotice);
        exit_process(parsed.error().exit_code());
    }
    if (!parsed) parsed.error().exit();
    cli::ParseResult matches = std::move(parsed).value();
    auto read = parse_cli(matches);
    if (!read) read.error().exit();
    Cli cli = std::move(read).value();

    if (auto* send = std::get_if<SendTelemetryArgs>(&cli.command)) {
        // The outcome is ignored: a detached sender has nobody to tell.
        auto post = post_usage_event(telemetry_endpoint(), std::move(send->event));
        (void)co_await std::move(post);
        co_return 0;
    }

    TelemetryConsent consent = resolve_telemetry_consent(cli);
    if (consent.aborted()) co_return 130;

    bool is_serve = std::holds_alternative<ServeArgs>(cli.command);
    if (is_serve) {
        auto started = capture_usage_event(UsageOutcome::started(), std::nullopt, consent, matches);
        co_await std::move(started);
    }

    auto start = std::chrono::steady_clock::now();
    auto dispatch = dispatch_command(std::move(cli));
    CommandResult result = co_await std::move(dispatch);
    if (!is_serve) {
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        auto report = capture_usage_event(result ? UsageOutcome::ok() : UsageOutcome::failed(result.error()), elapsed,
                                          consent, matches);
        co_await std::move(report);
    }
    if (result) co_return 0;
    if (result.error().is_usage_error()) report_usage_error(matches, result.error());
    write_error_line(result.error());
    co_return 1;
}

}  // namespace

boost::asio::awaitable<std::uint8_t> run(std::vector<std::string> args) {
    auto task = run_with_args(std::move(args));
    co_return co_await std::move(task);
}

}  // namespace kestrove
