/*
 * Builds the program's command line as one table whose rows each tie an argument and its help text
 * to the record field that receives the value. A builder function for each command returns a
 * Command of that command's record, and root_command attaches them to the root and completes the
 * whole definition at the end. The table is built on the first call to table() and is const from
 * then on. cli_definition hands out its definition half for parsing and help, while parse_cli runs
 * its reader half over the parse result, so both work from the same rows.
 */
#include "app/cli/command_tree.h"

#include "app/about.h"
#include "app/cli/option_table.h"
#include "app/features/printers/discover/discovery.h"
#include "app/features/serve/serve_options.h"
#include "app/telemetry/telemetry.h"

#include <fmt/format.h>

namespace kestrove {

namespace {

using cli::Command;
using cli::flag;
using cli::option;
using cli::positional;

// Ends without a full stop because print_command appends "; defaults to redirected stdin" to it.
constexpr std::string_view kSourceHelp = "Raw ESC/POS file, hexadecimal file, case directory, or - for stdin";
constexpr std::string_view kConfigHelp = "Read printer configuration from this exact file";
constexpr std::string_view kNoAntialiasHelp =
    "Disable glyph-edge anti-aliasing and render faithful one-bit printer dots";
constexpr std::string_view kSubnetHelp =
    "Scan this network (CIDR notation, for example 10.42.0.0/24) instead of the directly connected networks. May be "
    "repeated";

// std::string has no implicit conversion from string_view, and the help texts are stored as owned
// strings. The result is also what lets callers join a literal with +.
std::string text(std::string_view part) { return std::string(part); }

// The rows of the render settings, as `render` and `serve` both take them: one entry a field of
// RenderSettings, bound to that field of the command's `Settings` member (whose default it
// shows). The profile row stands apart in each command's help; the others follow each other.
template <class Record>
struct RenderSettingRows {
    // Kept out of `options` so that a caller can put it among its own rows: render places it after
    // --format, serve places it first.
    cli::Row<Record> profile;
    std::vector<cli::Row<Record>> options;
};
// `Settings` is a pointer to the command's RenderSettings member, and RecordOf derives the record
// type from it, so a caller names only the member. Each row is first made for a field of
// RenderSettings and then carried over by `within` to the same field inside that member. A new
// field of RenderSettings gets its row here once and appears in both commands.
template <auto Settings>
RenderSettingRows<cli::RecordOf<Settings>> render_setting_rows(std::string profile_help, std::string scale_help) {
    return {
        cli::within<Settings>(option<&RenderSettings::profile>("profile", "PROFILE", std::move(profile_help))),
        {
            cli::within<Settings>(option<&RenderSettings::scale>("scale", "N", std::move(scale_help))),
            cli::within<Settings>(flag<&RenderSettings::no_antialias>("no_antialias", text(kNoAntialiasHelp))),
        },
    };
}

// The names given to conflicts_with are argument ids, which are the record's field names with
// underscores, not the spelling typed on the command line. --output and --output-dir exclude each
// other, and --sheet goes only with single-PNG output, so it excludes --output-dir as well.
Command<RenderArgs> render_command() {
    Command<RenderArgs> c("render", "Render a known ESC/POS byte stream");
    auto settings = render_setting_rows<&RenderArgs::settings>(
        "Printer profile used to interpret the input. Defaults to " + text(kReferenceProfileId),
        "Output pixel density: 1 to 3 subpixels per dot. 1 is dot resolution");
    // The order of the rows is the order in the help, because complete_command numbers the options
    // as they stand. Here --format gets 0, --profile 1, --output 2, --output-dir 3 and --sheet 4;
    // the positional source gets no number.
    c.args({
        positional<&RenderArgs::source>("source", "SOURCE", text(kSourceHelp)),
        option<&RenderArgs::format>("format", "FORMAT", "Input representation"),
        std::move(settings.profile),
        option<&RenderArgs::output>("output", "OUTPUT", "Write one PNG to this path, or - for stdout. Defaults to stdout")
            .short_name('o')
            .conflicts_with({"output_dir"}),
        option<&RenderArgs::output_dir>("output_dir", "OUTPUT_DIR",
                                        "Write every rendered sheet and a manifest to this directory")
            .conflicts_with({"output"}),
        option<&RenderArgs::sheet>("sheet", "SHEET", "Select one one-based sheet for single-PNG output")
            .conflicts_with({"output_dir"}),
    });
    // Added after the command's own rows, so --scale and --no-antialias get numbers 5 and 6 and
    // follow --sheet in the help.
    c.args(std::move(settings.options));
    return c;
}

// --network names the endpoint itself, so it excludes both ways of picking a configured printer.
// --printer and --config do not exclude each other, because a name can be looked up in a given
// file.
Command<PrintArgs> print_command() {
    Command<PrintArgs> c("print", "Send a known ESC/POS byte stream unchanged to a printer");
    c.args({
        positional<&PrintArgs::source>("source", "SOURCE", text(kSourceHelp) + "; defaults to redirected stdin"),
        option<&PrintArgs::format>("format", "FORMAT", "Input representation"),
        option<&PrintArgs::printer>("printer", "PRINTER", "Configured printer name"),
        option<&PrintArgs::config>("config", "FILE", text(kConfigHelp)),
        option<&PrintArgs::network>("network", "PORT|HOST|HOST:PORT",
                                    "Send directly to a RAW TCP endpoint; a bare port uses 127.0.0.1 and a bare host "
                                    "uses port 9100")
            .conflicts_with({"printer", "config"}),
    });
    return c;
}

Command<ServeArgs> serve_command() {
    Command<ServeArgs> c("serve", "Serve the web API and web app, and capture RAW TCP jobs for preview");
    auto settings = render_setting_rows<&ServeArgs::settings>(
        "Printer profile used to render captured jobs",
        "Preview pixel density: 1 to 3 subpixels per dot. 1 is dot resolution");
    // The port ranges in the help are formatted from the same constants that serve_options.h or
    // its includes provide, so a changed range needs no edit of the text.
    c.args({
        std::move(settings.profile),
        option<&ServeArgs::config>("config", "FILE", text(kConfigHelp)),
        option<&ServeArgs::extension_id>("extension_id", "ID", "Accept print jobs only from this browser extension id"),
        option<&ServeArgs::listen>("listen", "PORT|IP:PORT",
                                   fmt::format("Start virtual IP printer [defaults: IP 127.0.0.1; port first free "
                                               "{}\u2013{}]",
                                               kRawFirstPort, kRawLastPort)),
        option<&ServeArgs::web_listen>("web_listen", "PORT|IP:PORT",
                                       fmt::format("Start web/API server [defaults: IP 127.0.0.1; port first free "
                                                   "{}\u2013{}]",
                                                   kWebFirstPort, kWebLastPort)),
        option<&ServeArgs::idle_timeout>("idle_timeout", "SECONDS",
                                         "Complete a held-open connection's job after this many seconds of silence. "
                                         "Use 0 to disable and end a job only when the connection closes"),
    });
    c.args(std::move(settings.options));
    // A separate call after the shared render rows, which puts these two flags behind --scale and
    // --no-antialias in the help. The hidden alias is spelled with a dash because find_long
    // compares it with the name as typed; it is accepted but ArgDef::display does not show it.
    c.args({
        flag<&ServeArgs::no_open>("no_open",
                                  "Do not open the web app in the default browser on startup. Auto-open is also "
                                  "skipped with --non-interactive, without a terminal, or when the BROWSER=none or CI "
                                  "environment variables are set")
            .hidden_alias("no-browser"),
        flag<&ServeArgs::no_web_app>("no_web_app",
                                     "Serve the API but not the web application. Needs --web-listen. Use it when no "
                                     "web application is necessary, or when a Vite development server serves the web "
                                     "application and sends each /api request to this server"),
    });
    return c;
}

// Makes `group` a group of the commands `subs`: one of them must be given, and given nothing at
// all it shows its help.
template <auto Member, class Record, class... Sub>
void group_of(Command<Record>& group, Command<Sub>... subs) {
    // A bare `kestrove printers` has no argument at all and gets the help, while `kestrove
    // printers --config x` does have one and falls under the required subcommand instead. The fold
    // below attaches the commands from left to right, so the order of the call is the order in the
    // help.
    group.def.subcommand_required = true;
    group.def.help_when_empty = true;
    (group.template subcommand<Member>(std::move(subs)), ...);
}

// The three subcommands are built in full first, because group_of takes them by value and the
// locals are moved from afterwards. Rows added to `list`, `add` or `discover` after that call
// would not reach the tree.
Command<PrintersArgs> printers_command() {
    Command<ListPrintersArgs> list("list", "List configured printers once, or monitor their availability live");
    list.args({
        option<&ListPrintersArgs::transport>("transport", "TRANSPORT", "Show only one connection transport"),
        flag<&ListPrintersArgs::monitor>("monitor",
                                         "Continuously redraw printer availability in an interactive terminal"),
    });

    Command<AddPrinterArgs> add("add", "Register a printer in the local configuration");
    // A printer is described either by its address or by discovery. --discover excludes the host
    // and the USB selectors but not --port, so `--discover --port 9101` is a valid pair. --subnet
    // and --timeout require --discover, and through it they cannot be combined with --host either.
    // The two USB ids name parse_usb_id as their parser because they take hexadecimal as well as
    // decimal: 0x04b8 and 1208 are the same id.
    add.args({
        positional<&AddPrinterArgs::name>("name", "NAME", "Developer-assigned printer name"),
        option<&AddPrinterArgs::transport>("transport", "TRANSPORT", "Connection transport"),
        option<&AddPrinterArgs::host>("host", "HOST", "Network hostname or IP address"),
        option<&AddPrinterArgs::port>("port", "PORT", "Raw TCP port. Defaults to 9100"),
        option<&AddPrinterArgs::vendor_id, &parse_usb_id>(
            "vendor_id", "VENDOR_ID", "Select a USB printer by vendor ID (decimal or `0x`-prefixed hexadecimal)"),
        option<&AddPrinterArgs::product_id, &parse_usb_id>(
            "product_id", "PRODUCT_ID", "Select a USB printer by product ID (decimal or `0x`-prefixed hexadecimal)"),
        option<&AddPrinterArgs::serial>("serial", "SERIAL", "Select a USB printer by exact serial number"),
        option<&AddPrinterArgs::profile>("profile", "PROFILE", "Optional rendering profile"),
        flag<&AddPrinterArgs::discover>(
            "discover", "Discover listening network printers and register the chosen one instead of passing --host")
            .conflicts_with({"host", "vendor_id", "product_id", "serial"}),
        option<&AddPrinterArgs::subnet>("subnet", "CIDR", text(kSubnetHelp)).requires_args({"discover"}),
        option<&AddPrinterArgs::timeout>("timeout", "MS",
                                         "Per-host connection timeout in milliseconds during discovery")
            .requires_args({"discover"}),
    });

    Command<DiscoverPrintersArgs> discover(
        "discover", "Find connected USB printers and network printers listening on the RAW TCP port");
    // The same --subnet and --timeout as in `add`, but without requires_args, since this command
    // is itself the discovery. They fill DiscoverPrintersArgs, so a change to one set of rows does
    // not carry over to the other.
    discover.args({
        option<&DiscoverPrintersArgs::transport>("transport", "TRANSPORT", "Discover only one connection transport"),
        option<&DiscoverPrintersArgs::port>("port", "PORT",
                                            fmt::format("Raw TCP port to probe. Defaults to {}", kDefaultDiscoveryPort)),
        option<&DiscoverPrintersArgs::subnet>("subnet", "CIDR", text(kSubnetHelp)),
        option<&DiscoverPrintersArgs::timeout>(
            "timeout", "MS",
            fmt::format("Per-host connection timeout in milliseconds. Defaults to {}", kDefaultDiscoveryTimeoutMs)),
    });

    Command<PrintersArgs> c("printers", "List available printers and manage discovery or pairing");
    // render_help prints this as it stands after the last section, so the line break and the
    // two-space indent belong to the text.
    c.def.after_help = "Live monitoring:\n  kestrove printers list --monitor";
    // Being global, the row is copied into list, add and discover by complete_command, so
    // `kestrove printers list --config FILE` is accepted. The field stays in PrintersArgs, the
    // group's record, and not in the records of the subcommands.
    c.args({option<&PrintersArgs::config>("config", "FILE", text(kConfigHelp)).global()});
    group_of<&PrintersArgs::command>(c, std::move(list), std::move(add), std::move(discover));
    return c;
}

Command<ProfilesArgs> profiles_command() {
    Command<ListProfilesArgs> list("list", "List available printer profiles");
    list.args({
        option<&ListProfilesArgs::vendor>("vendor", "VENDOR",
                                          "Show only profiles from this vendor (case-insensitive substring)"),
        option<&ListProfilesArgs::source>("source", "SOURCE", "Show only profiles with this calibration provenance"),
        option<&ListProfilesArgs::search>(
            "search", "SEARCH", "Show only profiles whose id, vendor, or model contains this text (case-insensitive)"),
        flag<&ListProfilesArgs::json>("json", "Print the full profile catalog as JSON instead of a table"),
    });
    Command<GetProfileArgs> get("get", "Get the full details of a single printer profile");
    get.args({
        positional<&GetProfileArgs::id>("id", "ID", "Profile id (as passed to --profile)"),
        flag<&GetProfileArgs::json>("json", "Print the profile as JSON instead of the detail view"),
    });
    // Has no rows of its own, yet complete_command still gives it --help and the inherited
    // --non-interactive.
    Command<FindProfileArgs> find("find", "Interactively pick a profile and print its id");

    Command<ProfilesArgs> c("profiles", "Browse the embedded catalog of supported printer profiles");
    group_of<&ProfilesArgs::command>(c, std::move(list), std::move(get), std::move(find));
    return c;
}

Command<TelemetryArgs> telemetry_command() {
    Command<TelemetryArgs> c("telemetry", "Show or change whether anonymous usage data is shared");
    // A long_about makes -h and --help differ: -h shows the one-line text above and --help shows
    // this one. The text is a format string, so a literal brace in it would have to be doubled.
    c.def.long_about = fmt::format(
        "Show or change whether anonymous usage data is shared.\n\n"
        "Kestrove asks once on the first interactive run. The answer and a random installation ID live in "
        "telemetry.toml in the configuration directory. DO_NOT_TRACK=1 or KESTROVE_TELEMETRY=0 switch sharing off "
        "without changing the stored answer.\n\n"
        "With consent, each invocation reports the command, flag names, outcome, duration, CLI version, OS, "
        "architecture, timestamp and installation ID to PostHog in the EU. The event includes the CLI source, "
        "anonymous profile setting, public project token and first-run consent indicator. Receipt contents, printer "
        "names, file paths and flag values stay on your machine.\n\n"
        "Details: {}",
        privacy_page_address());
    // Set by hand because group_of takes subcommands that have records of their own, whereas the
    // choices below only store one TelemetryCommand value each.
    c.def.subcommand_required = true;
    c.def.help_when_empty = true;
    c.choice<&TelemetryArgs::command>(TelemetryCommand::On, "on", "Share anonymous usage data");
    c.choice<&TelemetryArgs::command>(TelemetryCommand::Off, "off", "Stop sharing anonymous usage data");
    c.choice<&TelemetryArgs::command>(TelemetryCommand::Status, "status",
                                      "Show the effective state, the installation ID, and the settings file");
    return c;
}

Command<SendTelemetryArgs> send_telemetry_command() {
    Command<SendTelemetryArgs> c("__send-telemetry",
                                 "Deliver one usage event. The parent process spawns this detached so a slow network "
                                 "never holds up the command the user typed");
    // Left out of the help's command list and of the test for visible subcommands, but
    // find_subcommand does not look at this flag, so the spawned process can still be given the
    // name.
    c.def.hidden = true;
    c.args({positional<&SendTelemetryArgs::event>("event", "EVENT", "The serialised event body to post")});
    return c;
}

Command<Cli> root_command() {
    // The braces matter. With parentheses, `std::string(kProgramName)` could be read as a
    // parameter declaration and the whole line would declare a function.
    Command<Cli> root{std::string(kProgramName), std::string(kProgramAbout)};
    // Has to be set before complete_definition, which adds the version flag only to a root that
    // has a version.
    root.def.version = std::string(kProgramVersion);
    root.def.subcommand_required = true;
    root.def.help_when_empty = true;
    root.args({flag<&Cli::non_interactive>("non_interactive", "Never prompt for missing values").global()});
    // All commands share the one variant member, each filling its own alternative. The calls run
    // in the order of CliCommand, and the help lists the commands in this order without sorting
    // them.
    root.subcommand<&Cli::command>(render_command());
    root.subcommand<&Cli::command>(print_command());
    root.subcommand<&Cli::command>(serve_command());
    root.subcommand<&Cli::command>(printers_command());
    root.subcommand<&Cli::command>(profiles_command());
    root.subcommand<&Cli::command>(telemetry_command());
    root.subcommand<&Cli::command>(send_telemetry_command());
    // Must stay last. It copies the global options into the commands attached so far and adds
    // their help flags, so a command attached later would have neither --help nor
    // --non-interactive.
    cli::complete_definition(root.def);
    return root;
}

// The function-local static is initialised once, even with several threads calling, and lives
// until the program exits.
const Command<Cli>& table() {
    static const Command<Cli> table = root_command();
    return table;
}

}  // namespace

// The reference points into the static table, so pointers to its commands and arguments stay valid
// while the program runs.
const cli::CommandDef& cli_definition() { return table().def; }

// A failed read returns its ParseExit at once and the half-filled `out` is dropped. A fresh Cli
// already holds a default RenderArgs, the first alternative of the variant, so the variant alone
// cannot tell that no command was read; the root's required subcommand covers that case.
Result<Cli, cli::ParseExit> parse_cli(const cli::ParseResult& result) {
    Cli out;
    KESTROVE_TRY(table().reader.read(result, out));
    return out;
}

}  // namespace kestrove
