// Reading parse results into the argument records, and what the usage event sees of them.
#include "app/cli/command_tree.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <limits>

namespace kestrove {
namespace {

// Feeds command lines through the parser and on into the argument records, then checks the fields
// a command would read. Both helpers put the program name in front, so a test lists only the words
// typed after it. `parse` runs both stages and returns the record, while `flags` stops at the
// parse result and asks which options were given. A failure in `parse` is recorded without ending
// the test and yields a default Cli, so a later std::get for an alternative it doesn't hold
// throws.
Cli parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrove");
    const auto& definition = cli_definition();
    auto parsed = cli::parse_command_line(definition, args);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().text;
        return {};
    }
    auto cli = parse_cli(*parsed);
    if (!cli) {
        ADD_FAILURE() << cli.error().text;
        return {};
    }
    // Moves the record out of the result instead of copying it.
    return std::move(cli).value();
}

// Stops before parse_cli, so the names come from the line as parsed and not from a record whose
// defaults are already filled in.
std::vector<std::string> flags(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrove");
    const auto& definition = cli_definition();
    auto parsed = cli::parse_command_line(definition, args);
    EXPECT_TRUE(parsed);
    return cli::given_long_names(definition, *parsed);
}

TEST(ParseCli, RenderDefaultsAndValues) {
    Cli cli = parse({"render", "in.bin"});
    auto& r = std::get<RenderArgs>(cli.command);
    EXPECT_EQ(r.source, "in.bin");
    EXPECT_EQ(r.format, InputFormat::Auto);
    // Defaults belong to the subcommand: render starts at scale 1, while serve starts at 3.
    EXPECT_EQ(r.settings.scale, 1u);
    EXPECT_FALSE(r.settings.profile);
    EXPECT_FALSE(r.output);
    EXPECT_FALSE(r.settings.no_antialias);
    EXPECT_FALSE(cli.non_interactive);

    // A lone `-` is read as a value, both as the source and after `-o`. The line also mixes values
    // given as the next word with one joined by `=`.
    cli = parse({"render", "-", "--format", "hex", "-o", "-", "--sheet", "2", "--scale", "4", "--no-antialias",
                 "--profile=TM-T88V"});
    // Taken anew because the assignment to `cli` replaces the record that `r` was bound to.
    auto& s = std::get<RenderArgs>(cli.command);
    EXPECT_EQ(s.source, "-");
    EXPECT_EQ(s.format, InputFormat::Hex);
    EXPECT_EQ(*s.output, "-");
    EXPECT_EQ(*s.sheet, 2u);
    EXPECT_EQ(s.settings.scale, 4u);  // the range is the render command's check
    EXPECT_TRUE(s.settings.no_antialias);
    EXPECT_EQ(*s.settings.profile, "TM-T88V");
    // A short option may carry its value in the same word: `-oout.png` is `-o` with `out.png`. The
    // temporary Cli lives until the end of the statement, so the path is still there to compare.
    EXPECT_EQ(std::get<RenderArgs>(parse({"render", "x", "-oout.png"}).command).output->string(), "out.png");
}

#ifdef _WIN32
// Windows names files in UTF-16: arguments are UTF-8, and a byte that is not becomes U+FFFD.
TEST(ParseCli, PathsAreReadAsUtf8) {
    // The source holds a two-byte character and a four-byte one, U+1F5A8, which needs a surrogate
    // pair in UTF-16. The byte 0xFE can't occur in UTF-8, so `o\xfe` exercises the replacement.
    Cli cli = parse({"render", "caf\xc3\xa9 \xf0\x9f\x96\xa8.bin", "--output-dir", "o\xfe"});
    auto& r = std::get<RenderArgs>(cli.command);
    EXPECT_EQ(r.source.native(), L"caf\u00e9 \U0001F5A8.bin");
    EXPECT_EQ(r.output_dir->native(), L"o\ufffd");
}
#else
TEST(ParseCli, NonUtf8PathsReachTheRecordUnchanged) {
    // POSIX file names are bytes and may hold 0xFF or 0xFE. Replacing such a byte would make the
    // record name a different file.
    Cli cli = parse({"render", "in\xff.bin", "--output-dir", "o\xfe"});
    auto& r = std::get<RenderArgs>(cli.command);
    EXPECT_EQ(r.source.native(), "in\xff.bin");
    EXPECT_EQ(r.output_dir->native(), "o\xfe");
}
#endif

TEST(ParseCli, NonInteractiveAnywhere) {
    // The four lines place the flag before the subcommand, after its positional, after a nested
    // subcommand, and between a parent and its child. Each must set the same field of the outer
    // Cli.
    EXPECT_TRUE(parse({"--non-interactive", "render", "x"}).non_interactive);
    EXPECT_TRUE(parse({"render", "x", "--non-interactive"}).non_interactive);
    EXPECT_TRUE(parse({"printers", "list", "--non-interactive"}).non_interactive);
    EXPECT_TRUE(parse({"profiles", "--non-interactive", "find"}).non_interactive);
}

TEST(ParseCli, PrintArgs) {
    auto p = std::get<PrintArgs>(parse({"print"}).command);
    // Print can go without a source, so the field is optional here, whereas render refuses a line
    // that has none.
    EXPECT_FALSE(p.source);
    EXPECT_EQ(p.format, InputFormat::Auto);
    p = std::get<PrintArgs>(parse({"print", "r.bin", "--network", "[fe80::1]:9101"}).command);
    EXPECT_EQ(*p.source, "r.bin");
    // The brackets only separate an IPv6 address from its port: `[fe80::1]:9101` is stored as host
    // `fe80::1` and port 9101.
    EXPECT_EQ(p.network->host, "fe80::1");
    EXPECT_EQ(p.network->port, 9101);
    p = std::get<PrintArgs>(parse({"print", "--printer", "office", "--config", "p.toml"}).command);
    EXPECT_EQ(*p.printer, "office");
    EXPECT_EQ(*p.config, "p.toml");
}

TEST(ParseCli, ServeListenRequests) {
    auto s = std::get<ServeArgs>(parse({"serve"}).command);
    // A listener has three states: not requested, requested without an address, and requested with
    // one. `requested` tells the first from the second, where `address` is empty in both.
    EXPECT_FALSE(s.listen.requested);
    EXPECT_FALSE(s.web_listen.requested);
    EXPECT_EQ(s.settings.profile, "REFERENCE");
    EXPECT_EQ(s.settings.scale, 3u);
    EXPECT_EQ(s.idle_timeout, 20.0);

    // The address is optional, so `--listen` followed by another option is complete by itself and
    // doesn't swallow `--web-listen`.
    s = std::get<ServeArgs>(parse({"serve", "--listen", "--web-listen"}).command);
    EXPECT_TRUE(s.listen.requested);
    EXPECT_FALSE(s.listen.address);
    EXPECT_TRUE(s.web_listen.requested);
    EXPECT_FALSE(s.web_listen.address);

    s = std::get<ServeArgs>(parse({"serve", "--listen", "9105", "--web-listen", "[::1]:9100", "--idle-timeout", "0.5",
                                   "--no-browser", "--no-web-app", "--extension-id", "abc"})
                                .command);
    EXPECT_EQ(s.listen.address->address().to_string(), "127.0.0.1");
    EXPECT_EQ(s.listen.address->port(), 9105);
    EXPECT_EQ(s.web_listen.address->address().to_string(), "::1");
    EXPECT_EQ(s.idle_timeout, 0.5);
    // `--no-browser` is a second spelling of `--no-open` and sets the same field.
    EXPECT_TRUE(s.no_open);
    EXPECT_TRUE(s.no_web_app);
    EXPECT_EQ(*s.extension_id, "abc");
    s = std::get<ServeArgs>(parse({"serve", "--listen=0.0.0.0:9100"}).command);
    EXPECT_EQ(s.listen.address->address().to_string(), "0.0.0.0");
}

// A number option takes "-1" or "-inf" after it as its value, so its own check reports it; any
// other word that starts with "-" stays an option.
TEST(ParseCli, NumberOptionsTakeNegativeValues) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: parses
    };
    // The first five lines parse. The next three hand the negative number to the option's own
    // reader, which refuses it as an invalid value. In the last five the word isn't taken as a
    // number: `-x` and `--5` don't have the form of one, `--listen` is an option, and `--profile`
    // and `--listen` aren't number options, so `-1` after them is reported as an unexpected
    // argument.
    const std::vector<Case> cases = {
        {{"serve", "--listen", "--idle-timeout", "-1"}, ""},
        {{"serve", "--idle-timeout", "-0.5", "--listen"}, ""},
        {{"serve", "--idle-timeout", "-inf"}, ""},
        {{"serve", "--idle-timeout", "-NaN"}, ""},
        {{"serve", "--idle-timeout", "-1e3"}, ""},
        {{"render", "in.bin", "--scale", "-1"}, "error: invalid value '-1' for '--scale <N>': "},
        {{"render", "in.bin", "--sheet", "-2"}, "error: invalid value '-2' for '--sheet <SHEET>': "},
        {{"printers", "discover", "--port", "-9100"}, "error: invalid value '-9100' for '--port <PORT>': "},
        {{"serve", "--idle-timeout", "-x"}, "error: unexpected argument '-x' found"},
        {{"serve", "--idle-timeout", "--5"}, "error: unexpected argument '--5' found"},
        {{"serve", "--idle-timeout", "--listen"}, "error: a value is required for '--idle-timeout <SECONDS>'"},
        {{"serve", "--profile", "-1"}, "error: unexpected argument '-1' found"},
        {{"serve", "--listen", "-1"}, "error: unexpected argument '-1' found"},
    };
    const auto& definition = cli_definition();
    for (const auto& c : cases) {
        std::vector<std::string> line = c.args;
        line.insert(line.begin(), "kestrove");
        // Adds the command line to a failure message, since the assertions in the loop are the
        // same for every case.
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        auto parsed = cli::parse_command_line(definition, line);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().text;
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().exit_code(), 2);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The table can therefore leave out the reason that follows an invalid value.
        EXPECT_EQ(parsed.error().text.rfind(c.error, 0), 0u) << parsed.error().text;
    }
    // The loop only shows that these lines parse; here the numbers are read back. Negative and
    // infinite timeouts reach the record as typed, so a range check has to come later.
    EXPECT_EQ(std::get<ServeArgs>(parse({"serve", "--listen", "--idle-timeout", "-1"}).command).idle_timeout, -1.0);
    EXPECT_EQ(std::get<ServeArgs>(parse({"serve", "--idle-timeout", "-0.5"}).command).idle_timeout, -0.5);
    EXPECT_EQ(std::get<ServeArgs>(parse({"serve", "--idle-timeout", "-inf"}).command).idle_timeout,
              -std::numeric_limits<double>::infinity());
}

TEST(ParseCli, PrintersRecords) {
    // `--config` may stand before or after the nested subcommand, and both places fill the field
    // of the outer PrintersArgs.
    auto p = std::get<PrintersArgs>(parse({"printers", "--config", "a.toml", "list"}).command);
    EXPECT_EQ(*p.config, "a.toml");
    EXPECT_TRUE(std::holds_alternative<ListPrintersArgs>(p.command));
    p = std::get<PrintersArgs>(parse({"printers", "list", "--config", "b.toml", "--transport", "usb", "--monitor"}).command);
    EXPECT_EQ(*p.config, "b.toml");
    auto& list = std::get<ListPrintersArgs>(p.command);
    EXPECT_EQ(*list.transport, PrinterTransport::Usb);
    EXPECT_TRUE(list.monitor);

    // `--subnet` may be repeated, and the values keep the order in which they were typed. Port 0
    // is accepted at this stage.
    p = std::get<PrintersArgs>(
        parse({"printers", "discover", "--subnet", "10.0.0.0/24", "--subnet", "192.168.1.0/24", "--port", "0"}).command);
    auto& d = std::get<DiscoverPrintersArgs>(p.command);
    ASSERT_EQ(d.subnet.size(), 2u);
    EXPECT_EQ(d.subnet[0].to_string(), "10.0.0.0/24");
    EXPECT_EQ(d.subnet[1].to_string(), "192.168.1.0/24");
    EXPECT_EQ(*d.port, 0);
    // Options that weren't given stay empty, so the command can tell them apart from a value that
    // was typed.
    EXPECT_FALSE(d.timeout);
    EXPECT_FALSE(d.transport);

    // The two identifiers cover both notations: 0x04B8 is 4 * 256 + 184 = 1208, and ` 514 ` is
    // read as decimal with the spaces around it ignored. The parser also lets `--transport usb`
    // stand beside `--host`.
    p = std::get<PrintersArgs>(parse({"printers", "add", "office", "--transport", "usb", "--host", "h", "--vendor-id",
                                      "0x04B8", "--product-id", " 514 ", "--serial", "S1", "--profile", "P"})
                                   .command);
    auto& a = std::get<AddPrinterArgs>(p.command);
    EXPECT_EQ(*a.name, "office");
    EXPECT_EQ(*a.transport, PrinterTransport::Usb);
    EXPECT_EQ(*a.host, "h");
    EXPECT_EQ(*a.vendor_id, 1208);
    EXPECT_EQ(*a.product_id, 514);
    EXPECT_FALSE(a.discover);
    // `a` is a reference into `p`, so this overwrites the record held there. The new value is
    // taken before the temporary Cli is destroyed.
    a = std::get<AddPrinterArgs>(
        std::get<PrintersArgs>(parse({"printers", "add", "--discover", "--subnet", "10.1.0.0/16", "--timeout", "250"}).command)
            .command);
    EXPECT_TRUE(a.discover);
    EXPECT_EQ(a.subnet.size(), 1u);
    EXPECT_EQ(*a.timeout, 250u);
}

TEST(ParseCli, ProfilesAndTelemetry) {
    auto p = std::get<ProfilesArgs>(parse({"profiles", "list", "--source", "virtual", "--vendor", "ep", "--json"}).command);
    auto& l = std::get<ListProfilesArgs>(p.command);
    EXPECT_EQ(*l.source, CalibrationProvenance::Virtual);
    EXPECT_EQ(*l.vendor, "ep");
    EXPECT_TRUE(l.json);
    auto g = std::get<GetProfileArgs>(std::get<ProfilesArgs>(parse({"profiles", "get", "REFERENCE"}).command).command);
    EXPECT_EQ(g.id, "REFERENCE");
    EXPECT_TRUE(std::holds_alternative<FindProfileArgs>(
        std::get<ProfilesArgs>(parse({"profiles", "find"}).command).command));
    EXPECT_EQ(std::get<TelemetryArgs>(parse({"telemetry", "status"}).command).command, TelemetryCommand::Status);
    EXPECT_EQ(std::get<TelemetryArgs>(parse({"telemetry", "off"}).command).command, TelemetryCommand::Off);
    // The event is a single positional and must arrive exactly as passed, with its quotes and its
    // non-ASCII character.
    EXPECT_EQ(std::get<SendTelemetryArgs>(parse({"__send-telemetry", "{\"a\":\"\u00e9\"}"}).command).event,
              "{\"a\":\"\u00e9\"}");
}

TEST(ParseCli, GivenFlagsAreLongNamesTypedOnTheLine) {
    // `-o` is reported under its long name, `output`.
    EXPECT_EQ(flags({"render", "x", "--format", "hex", "-o", "o.png"}), (std::vector<std::string>{"format", "output"}));
    // Defaults and positionals never count; globals count once wherever they stand.
    EXPECT_EQ(flags({"serve", "--listen"}), (std::vector<std::string>{"listen"}));
    // The result doesn't follow typing order: `--non-interactive` comes first on the line and last
    // in the list.
    EXPECT_EQ(flags({"--non-interactive", "printers", "--config", "c", "add", "n", "--discover"}),
              (std::vector<std::string>{"config", "discover", "non-interactive"}));
    // An alias is reported under the option's main name, so both spellings count as `no-open`.
    EXPECT_EQ(flags({"serve", "--no-browser"}), (std::vector<std::string>{"no-open"}));
    EXPECT_TRUE(flags({"render", "x"}).empty());
}

TEST(ParseCli, SubcommandPathAndUsageErrorOfAFailedCommand) {
    const auto& definition = cli_definition();
    // The parser accepts `printers add` without a name, so a missing name has to be reported after
    // parsing. The subcommand path kept in the parse result is what lets that later error show the
    // right usage line.
    auto parsed = cli::parse_command_line(definition, {"kestrove", "printers", "add"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(cli::subcommand_path(*parsed), (std::vector<std::string>{"printers", "add"}));
    auto exit = cli::usage_error_for(definition, cli::subcommand_path(*parsed), "printer name is required");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exit_code(), 2);
    EXPECT_EQ(exit->text,
              "error: printer name is required\n\nUsage: kestrove printers add [OPTIONS] [NAME]\n\nFor more "
              "information, try '--help'.\n");
    // `nothing` isn't a subcommand of `printers`, so no usage line can be built. The call returns
    // an error of its own instead of a message with a wrong usage line.
    auto missing = cli::usage_error_for(definition, {"printers", "nothing"}, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "parsed subcommand exists in the CLI definition");
}

}  // namespace
}  // namespace kestrove
