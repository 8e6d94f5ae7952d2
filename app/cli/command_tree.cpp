#include "app/cli/command_tree.h"

#include "app/about.h"
#include "app/cli/value_parsers.h"
#include "app/errors.h"
#include "app/telemetry/telemetry.h"

#include <fmt/format.h>

#include <mutex>

namespace kestrove {

namespace {

using cli::ArgDef;
using cli::ArgKind;
using cli::CommandDef;
using cli::ValueType;

// Defaults that are computed from typed values, made once per process.
struct ComputedDefaults {
    std::string format;
    std::string render_scale;
    std::string serve_scale;
    std::string idle_timeout;
};

const ComputedDefaults& computed_defaults() {
    static std::once_flag once;
    static ComputedDefaults defaults;
    std::call_once(once, [] {
        defaults.format = std::string(to_string(InputFormat::Auto));
        defaults.render_scale = fmt::format("{}", 1u);
        defaults.serve_scale = fmt::format("{}", 3u);
        defaults.idle_timeout = fmt::format("{}", 20.0);  // shortest form: "20"
    });
    return defaults;
}

ArgDef flag(std::string id, std::string help) {
    ArgDef arg;
    arg.long_name = id;
    for (char& c : arg.long_name)
        if (c == '_') c = '-';
    arg.id = std::move(id);
    arg.kind = ArgKind::Flag;
    arg.help = std::move(help);
    return arg;
}

ArgDef option(std::string id, std::string value_name, ValueType type, std::string help) {
    ArgDef arg = flag(std::move(id), std::move(help));
    arg.kind = ArgKind::Option;
    arg.value_name = std::move(value_name);
    arg.type = type;
    return arg;
}

ArgDef parsed_option(std::string id, std::string value_name, cli::ValueParser parser, std::string help) {
    ArgDef arg = option(std::move(id), std::move(value_name), ValueType::Parsed, std::move(help));
    arg.parser = std::move(parser);
    return arg;
}

ArgDef enum_option(std::string id, std::string value_name, std::vector<std::string> values, std::string help) {
    ArgDef arg = option(std::move(id), std::move(value_name), ValueType::Enum, std::move(help));
    arg.possible_values = std::move(values);
    return arg;
}

ArgDef positional(std::string id, std::string value_name, ValueType type, bool required, std::string help) {
    ArgDef arg;
    arg.id = std::move(id);
    arg.kind = ArgKind::Positional;
    arg.value_name = std::move(value_name);
    arg.type = type;
    arg.required = required;
    arg.help = std::move(help);
    return arg;
}

template <class T, class F>
cli::ValueParser wrap(F f) {
    return [f](std::string_view text) -> Result<cli::Value, std::string> {
        auto value = f(text);
        if (!value) return Unexpected(std::move(value).error());
        return cli::Value(T(std::move(value).value()));
    };
}

const std::vector<std::string> kInputFormats{"auto", "binary", "hex"};
const std::vector<std::string> kTransports{"usb", "network"};
const std::vector<std::string> kProvenances{"calibrated", "synthesized", "virtual"};

CommandDef command(std::string name, std::string about) {
    CommandDef c;
    c.name = std::move(name);
    c.about = std::move(about);
    return c;
}

CommandDef render_command() {
    const ComputedDefaults& d = computed_defaults();
    CommandDef c = command("render", "Render a known ESC/POS byte stream");
    c.args.push_back(positional("source", "SOURCE", ValueType::Path, true,
                                "Raw ESC/POS file, hexadecimal file, case directory, or - for stdin"));
    ArgDef format = enum_option("format", "FORMAT", kInputFormats, "Input representation");
    format.default_text = d.format;
    c.args.push_back(format);
    c.args.push_back(option("profile", "PROFILE", ValueType::Text,
                            "Printer profile used to interpret the input. Defaults to REFERENCE"));
    ArgDef output = option("output", "OUTPUT", ValueType::Path,
                           "Write one PNG to this path, or - for stdout. Defaults to stdout");
    output.short_name = 'o';
    output.conflicts_with = {"output_dir"};
    c.args.push_back(output);
    ArgDef output_dir = option("output_dir", "OUTPUT_DIR", ValueType::Path,
                               "Write every rendered sheet and a manifest to this directory");
    output_dir.conflicts_with = {"output"};
    c.args.push_back(output_dir);
    ArgDef sheet = parsed_option("sheet", "SHEET", wrap<std::uint64_t>(parse_u64_option),
                                 "Select one one-based sheet for single-PNG output");
    sheet.conflicts_with = {"output_dir"};
    c.args.push_back(sheet);
    ArgDef scale = parsed_option("scale", "N", wrap<std::uint32_t>(parse_u32_option),
                                 "Output pixel density: 1 to 3 subpixels per dot. 1 is dot resolution");
    scale.default_text = d.render_scale;
    c.args.push_back(scale);
    c.args.push_back(flag("no_antialias", "Disable glyph-edge anti-aliasing and render faithful one-bit printer dots"));
    return c;
}

CommandDef print_command() {
    const ComputedDefaults& d = computed_defaults();
    CommandDef c = command("print", "Send a known ESC/POS byte stream unchanged to a printer");
    c.args.push_back(positional("source", "SOURCE", ValueType::Path, false,
                                "Raw ESC/POS file, hexadecimal file, case directory, or - for stdin; defaults to "
                                "redirected stdin"));
    ArgDef format = enum_option("format", "FORMAT", kInputFormats, "Input representation");
    format.default_text = d.format;
    c.args.push_back(format);
    c.args.push_back(option("printer", "PRINTER", ValueType::Text, "Configured printer name"));
    c.args.push_back(option("config", "FILE", ValueType::Path, "Read printer configuration from this exact file"));
    ArgDef network = parsed_option("network", "PORT|HOST|HOST:PORT", wrap<NetworkTarget>(parse_network_target),
                                   "Send directly to a RAW TCP endpoint; a bare port uses 127.0.0.1 and a bare host "
                                   "uses port 9100");
    network.conflicts_with = {"printer", "config"};
    c.args.push_back(network);
    return c;
}

CommandDef serve_command() {
    const ComputedDefaults& d = computed_defaults();
    CommandDef c = command("serve", "Serve the web API and web app, and capture RAW TCP jobs for preview");
    ArgDef profile = option("profile", "PROFILE", ValueType::Text, "Printer profile used to render captured jobs");
    profile.default_text = "REFERENCE";
    c.args.push_back(profile);
    c.args.push_back(option("config", "FILE", ValueType::Path, "Read printer configuration from this exact file"));
    c.args.push_back(option("extension_id", "ID", ValueType::Text,
                            "Accept print jobs only from this browser extension id"));
    ArgDef listen = parsed_option("listen", "PORT|IP:PORT", wrap<ListenAddress>(parse_listen_address),
                                  "Start virtual IP printer [defaults: IP 127.0.0.1; port first free 9100\u20139109]");
    listen.optional_value = true;
    c.args.push_back(listen);
    ArgDef web_listen = parsed_option("web_listen", "PORT|IP:PORT", wrap<ListenAddress>(parse_listen_address),
                                      "Start web/API server [defaults: IP 127.0.0.1; port first free 9000\u20139099]");
    web_listen.optional_value = true;
    c.args.push_back(web_listen);
    ArgDef idle = parsed_option("idle_timeout", "SECONDS", wrap<double>(parse_f64_option),
                                "Complete a held-open connection's job after this many seconds of silence. Use 0 to "
                                "disable and end a job only when the connection closes");
    idle.default_text = d.idle_timeout;
    c.args.push_back(idle);
    ArgDef scale = parsed_option("scale", "N", wrap<std::uint32_t>(parse_u32_option),
                                 "Preview pixel density: 1 to 3 subpixels per dot. 1 is dot resolution");
    scale.default_text = d.serve_scale;
    c.args.push_back(scale);
    c.args.push_back(flag("no_antialias", "Disable glyph-edge anti-aliasing and render faithful one-bit printer dots"));
    ArgDef no_open = flag("no_open",
                          "Do not open the web app in the default browser on startup. Auto-open is also skipped with "
                          "--non-interactive, without a terminal, or when the BROWSER=none or CI environment variables "
                          "are set");
    no_open.hidden_aliases = {"no-browser"};
    c.args.push_back(no_open);
    c.args.push_back(flag("no_web_app",
                          "Serve the API but not the web application. Needs --web-listen. Use it when no web "
                          "application is necessary, or when a Vite development server serves the web application and "
                          "sends each /api request to this server"));
    return c;
}

constexpr std::string_view kSubnetHelp =
    "Scan this network (CIDR notation, for example 10.42.0.0/24) instead of the directly connected networks. May be "
    "repeated";

CommandDef printers_command() {
    CommandDef c = command("printers", "List available printers and manage discovery or pairing");
    c.subcommand_required = true;
    c.help_when_empty = true;
    c.after_help = "Live monitoring:\n  kestrove printers list --monitor";
    ArgDef config = option("config", "FILE", ValueType::Path, "Read printer configuration from this exact file");
    config.global = true;
    c.args.push_back(config);

    CommandDef list = command("list", "List configured printers once, or monitor their availability live");
    list.args.push_back(enum_option("transport", "TRANSPORT", kTransports, "Show only one connection transport"));
    list.args.push_back(flag("monitor", "Continuously redraw printer availability in an interactive terminal"));

    CommandDef add = command("add", "Register a printer in the local configuration");
    add.args.push_back(positional("name", "NAME", ValueType::Text, false, "Developer-assigned printer name"));
    add.args.push_back(enum_option("transport", "TRANSPORT", kTransports, "Connection transport"));
    add.args.push_back(option("host", "HOST", ValueType::Text, "Network hostname or IP address"));
    add.args.push_back(parsed_option("port", "PORT", wrap<std::uint16_t>(parse_u16_option),
                                     "Raw TCP port. Defaults to 9100"));
    add.args.push_back(parsed_option("vendor_id", "VENDOR_ID", wrap<std::uint16_t>(parse_usb_id),
                                     "Select a USB printer by vendor ID (decimal or `0x`-prefixed hexadecimal)"));
    add.args.push_back(parsed_option("product_id", "PRODUCT_ID", wrap<std::uint16_t>(parse_usb_id),
                                     "Select a USB printer by product ID (decimal or `0x`-prefixed hexadecimal)"));
    add.args.push_back(option("serial", "SERIAL", ValueType::Text, "Select a USB printer by exact serial number"));
    add.args.push_back(option("profile", "PROFILE", ValueType::Text, "Optional rendering profile"));
    ArgDef discover = flag("discover",
                           "Discover listening network printers and register the chosen one instead of passing --host");
    discover.conflicts_with = {"host", "vendor_id", "product_id", "serial"};
    add.args.push_back(discover);
    ArgDef add_subnet = parsed_option("subnet", "CIDR", wrap<Ipv4Subnet>(parse_subnet_cidr), std::string(kSubnetHelp));
    add_subnet.repeatable = true;
    add_subnet.requires_args = {"discover"};
    add.args.push_back(add_subnet);
    ArgDef add_timeout = parsed_option("timeout", "MS", wrap<std::uint64_t>(parse_u64_option),
                                       "Per-host connection timeout in milliseconds during discovery");
    add_timeout.requires_args = {"discover"};
    add.args.push_back(add_timeout);

    CommandDef discover_cmd =
        command("discover", "Find connected USB printers and network printers listening on the RAW TCP port");
    discover_cmd.args.push_back(enum_option("transport", "TRANSPORT", kTransports, "Discover only one connection transport"));
    discover_cmd.args.push_back(parsed_option("port", "PORT", wrap<std::uint16_t>(parse_u16_option),
                                              "Raw TCP port to probe. Defaults to 9100"));
    ArgDef subnet = parsed_option("subnet", "CIDR", wrap<Ipv4Subnet>(parse_subnet_cidr), std::string(kSubnetHelp));
    subnet.repeatable = true;
    discover_cmd.args.push_back(subnet);
    discover_cmd.args.push_back(parsed_option("timeout", "MS", wrap<std::uint64_t>(parse_u64_option),
                                              "Per-host connection timeout in milliseconds. Defaults to 1000"));

    c.subcommands = {std::move(list), std::move(add), std::move(discover_cmd)};
    return c;
}

CommandDef profiles_command() {
    CommandDef c = command("profiles", "Browse the embedded catalog of supported printer profiles");
    c.subcommand_required = true;
    c.help_when_empty = true;
    CommandDef list = command("list", "List available printer profiles");
    list.args.push_back(option("vendor", "VENDOR", ValueType::Text,
                               "Show only profiles from this vendor (case-insensitive substring)"));
    list.args.push_back(enum_option("source", "SOURCE", kProvenances, "Show only profiles with this calibration provenance"));
    list.args.push_back(option("search", "SEARCH", ValueType::Text,
                               "Show only profiles whose id, vendor, or model contains this text (case-insensitive)"));
    list.args.push_back(flag("json", "Print the full profile catalog as JSON instead of a table"));
    CommandDef get = command("get", "Get the full details of a single printer profile");
    get.args.push_back(positional("id", "ID", ValueType::Text, true, "Profile id (as passed to --profile)"));
    get.args.push_back(flag("json", "Print the profile as JSON instead of the detail view"));
    CommandDef find = command("find", "Interactively pick a profile and print its id");
    c.subcommands = {std::move(list), std::move(get), std::move(find)};
    return c;
}

CommandDef telemetry_command() {
    CommandDef c = command("telemetry", "Show or change whether anonymous usage data is shared");
    c.long_about = fmt::format(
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
    c.subcommand_required = true;
    c.help_when_empty = true;
    c.subcommands = {command("on", "Share anonymous usage data"), command("off", "Stop sharing anonymous usage data"),
                     command("status", "Show the effective state, the installation ID, and the settings file")};
    return c;
}

CommandDef send_telemetry_command() {
    CommandDef c = command("__send-telemetry",
                           "Deliver one usage event. The parent process spawns this detached so a slow network never "
                           "holds up the command the user typed");
    c.hidden = true;
    c.args.push_back(positional("event", "EVENT", ValueType::Text, true, "The serialised event body to post"));
    return c;
}

// ---------------------------------------------------------------- reading

[[noreturn]] void mismatch(std::string_view id, std::string_view explanation) {
    fatal_stop(fmt::format("Mismatch between definition and access of `{}`. {}", id, explanation));
}

template <class T>
std::optional<T> get_optional(const cli::ParseResult& level, std::string_view id) {
    const cli::MatchedArg* matched = level.find(id);
    if (!matched || matched->values.empty()) return std::nullopt;
    const T* value = std::get_if<T>(&matched->values.front());
    if (!value) mismatch(id, "Could not downcast to the requested type");
    return *value;
}

template <class T>
std::vector<T> get_all(const cli::ParseResult& level, std::string_view id) {
    std::vector<T> out;
    const cli::MatchedArg* matched = level.find(id);
    if (!matched) return out;
    for (const cli::Value& v : matched->values) {
        const T* value = std::get_if<T>(&v);
        if (!value) mismatch(id, "Could not downcast to the requested type");
        out.push_back(*value);
    }
    return out;
}

bool get_flag(const cli::ParseResult& level, std::string_view id) { return level.find(id) != nullptr; }

cli::ParseExit missing_argument(std::string_view id) {
    return cli::ParseExit{cli::ParseExit::Kind::UsageError,
                          fmt::format("error: the following required argument was not provided: {}\n", id)};
}

template <class T>
Result<T, cli::ParseExit> get_required(const cli::ParseResult& level, std::string_view id) {
    auto value = get_optional<T>(level, id);
    if (!value) return Unexpected(missing_argument(id));
    return *value;
}

template <class E>
std::optional<E> get_enum(const cli::ParseResult& level, std::string_view id) {
    auto index = get_optional<cli::EnumIndex>(level, id);
    if (!index) return std::nullopt;
    return static_cast<E>(index->index);
}

ListenRequest get_listen(const cli::ParseResult& level, std::string_view id) {
    const cli::MatchedArg* matched = level.find(id);
    if (!matched) return ListenRequest::not_requested();
    if (matched->values.empty()) return ListenRequest::first_free_port();
    const ListenAddress* address = std::get_if<ListenAddress>(&matched->values.front());
    if (!address) mismatch(id, "Could not downcast to the requested type");
    return ListenRequest::at(*address);
}

}  // namespace

cli::CommandDef build_cli_command() {
    CommandDef root = command(std::string(kProgramName), std::string(kProgramAbout));
    root.version = std::string(kProgramVersion);
    root.subcommand_required = true;
    root.help_when_empty = true;
    ArgDef non_interactive = flag("non_interactive", "Never prompt for missing values");
    non_interactive.global = true;
    root.args.push_back(non_interactive);
    root.subcommands = {render_command(),   print_command(),     serve_command(),         printers_command(),
                        profiles_command(), telemetry_command(), send_telemetry_command()};
    cli::complete_definition(root);
    return root;
}

Result<Cli, cli::ParseExit> parse_cli(const cli::ParseResult& result) {
    Cli out;
    out.non_interactive = get_flag(result, "non_interactive");
    if (!result.subcommand)
        return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                         "error: a subcommand is required but one was not provided\n"});
    const std::string& name = result.subcommand_name;
    const cli::ParseResult& sub = *result.subcommand;
    if (name == "render") {
        RenderArgs args;
        args.source = KESTROVE_TRY(get_required<std::filesystem::path>(sub, "source"));
        auto format = get_enum<InputFormat>(sub, "format");
        if (!format) return Unexpected(missing_argument("format"));
        args.format = *format;
        args.profile = get_optional<std::string>(sub, "profile");
        args.output = get_optional<std::filesystem::path>(sub, "output");
        args.output_dir = get_optional<std::filesystem::path>(sub, "output_dir");
        args.sheet = get_optional<std::uint64_t>(sub, "sheet");
        args.scale = KESTROVE_TRY(get_required<std::uint32_t>(sub, "scale"));
        args.no_antialias = get_flag(sub, "no_antialias");
        out.command = std::move(args);
    } else if (name == "print") {
        PrintArgs args;
        args.source = get_optional<std::filesystem::path>(sub, "source");
        auto format = get_enum<InputFormat>(sub, "format");
        if (!format) return Unexpected(missing_argument("format"));
        args.format = *format;
        args.printer = get_optional<std::string>(sub, "printer");
        args.config = get_optional<std::filesystem::path>(sub, "config");
        args.network = get_optional<NetworkTarget>(sub, "network");
        out.command = std::move(args);
    } else if (name == "serve") {
        ServeArgs args;
        args.profile = KESTROVE_TRY(get_required<std::string>(sub, "profile"));
        args.config = get_optional<std::filesystem::path>(sub, "config");
        args.extension_id = get_optional<std::string>(sub, "extension_id");
        args.listen = get_listen(sub, "listen");
        args.web_listen = get_listen(sub, "web_listen");
        args.idle_timeout = KESTROVE_TRY(get_required<double>(sub, "idle_timeout"));
        args.scale = KESTROVE_TRY(get_required<std::uint32_t>(sub, "scale"));
        args.no_antialias = get_flag(sub, "no_antialias");
        args.no_open = get_flag(sub, "no_open");
        args.no_web_app = get_flag(sub, "no_web_app");
        out.command = std::move(args);
    } else if (name == "printers") {
        PrintersArgs args;
        args.config = get_optional<std::filesystem::path>(sub, "config");
        if (!sub.subcommand)
            return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                             "error: a subcommand is required but one was not provided\n"});
        const cli::ParseResult& leaf = *sub.subcommand;
        if (sub.subcommand_name == "list") {
            ListPrintersArgs list;
            list.transport = get_enum<PrinterTransport>(leaf, "transport");
            list.monitor = get_flag(leaf, "monitor");
            args.command = std::move(list);
        } else if (sub.subcommand_name == "add") {
            AddPrinterArgs add;
            add.name = get_optional<std::string>(leaf, "name");
            add.transport = get_enum<PrinterTransport>(leaf, "transport");
            add.host = get_optional<std::string>(leaf, "host");
            add.port = get_optional<std::uint16_t>(leaf, "port");
            add.vendor_id = get_optional<std::uint16_t>(leaf, "vendor_id");
            add.product_id = get_optional<std::uint16_t>(leaf, "product_id");
            add.serial = get_optional<std::string>(leaf, "serial");
            add.profile = get_optional<std::string>(leaf, "profile");
            add.discover = get_flag(leaf, "discover");
            add.subnet = get_all<Ipv4Subnet>(leaf, "subnet");
            add.timeout = get_optional<std::uint64_t>(leaf, "timeout");
            args.command = std::move(add);
        } else if (sub.subcommand_name == "discover") {
            DiscoverPrintersArgs discover;
            discover.transport = get_enum<PrinterTransport>(leaf, "transport");
            discover.port = get_optional<std::uint16_t>(leaf, "port");
            discover.subnet = get_all<Ipv4Subnet>(leaf, "subnet");
            discover.timeout = get_optional<std::uint64_t>(leaf, "timeout");
            args.command = std::move(discover);
        } else {
            return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                             fmt::format("error: the subcommand '{}' wasn't recognized\n", sub.subcommand_name)});
        }
        out.command = std::move(args);
    } else if (name == "profiles") {
        ProfilesArgs args;
        if (!sub.subcommand)
            return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                             "error: a subcommand is required but one was not provided\n"});
        const cli::ParseResult& leaf = *sub.subcommand;
        if (sub.subcommand_name == "list") {
            ListProfilesArgs list;
            list.vendor = get_optional<std::string>(leaf, "vendor");
            list.source = get_enum<CalibrationProvenance>(leaf, "source");
            list.search = get_optional<std::string>(leaf, "search");
            list.json = get_flag(leaf, "json");
            args.command = std::move(list);
        } else if (sub.subcommand_name == "get") {
            GetProfileArgs get;
            get.id = KESTROVE_TRY(get_required<std::string>(leaf, "id"));
            get.json = get_flag(leaf, "json");
            args.command = std::move(get);
        } else if (sub.subcommand_name == "find") {
            args.command = FindProfileArgs{};
        } else {
            return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                             fmt::format("error: the subcommand '{}' wasn't recognized\n", sub.subcommand_name)});
        }
        out.command = std::move(args);
    } else if (name == "telemetry") {
        TelemetryArgs args;
        if (sub.subcommand_name == "on")
            args.command = TelemetryCommand::On;
        else if (sub.subcommand_name == "off")
            args.command = TelemetryCommand::Off;
        else if (sub.subcommand_name == "status")
            args.command = TelemetryCommand::Status;
        else
            return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                             "error: a subcommand is required but one was not provided\n"});
        out.command = args;
    } else if (name == "__send-telemetry") {
        SendTelemetryArgs args;
        args.event = KESTROVE_TRY(get_required<std::string>(sub, "event"));
        out.command = std::move(args);
    } else {
        return Unexpected(cli::ParseExit{cli::ParseExit::Kind::UsageError,
                                         fmt::format("error: the subcommand '{}' wasn't recognized\n", name)});
    }
    return out;
}

}  // namespace kestrove
