// Every usage error the parser reports: exact text on stderr, nothing on stdout, exit 2.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

using kestrove::testing::run_kestrove;

namespace {

// Runs the program with faulty command lines and compares exit code, stdout and the whole of
// stderr, so a change in layout fails as well as a change in wording. Tables give the arguments,
// the message and the usage line; usage_error puts the last two into the frame that all these
// errors share, and expect_usage_errors starts one process per case. Values refused by an option's
// reader are kept in a shorter table, which is expanded into ordinary cases before the run. The
// last test covers an error raised by a command after parsing has succeeded.
std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

struct Case {
    std::vector<std::string> args;
    // Holds the text after `error: `, without a final line break, because usage_error adds both.
    // It may span lines, as the lists of possible values do.
    std::string message;
    // Holds the text after `Usage: `, starting with the program name, although `args` leaves that
    // name out.
    std::string usage;
};

// Takes a span so that both a fixed array and a vector built at run time can be passed.
void expect_usage_errors(std::span<const Case> cases) {
    for (const Case& c : cases) {
        auto r = run_kestrove(c.args);
        std::string shown;
        // The checks don't stop the loop, so one run can report several failing cases, and this
        // joined command line tells them apart.
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, usage_error(c.message, c.usage)) << shown;
    }
}

TEST(UsageErrors, ParserMessagesAndUsageLines) {
    // These are the general usage lines, shown when the error doesn't depend on which options were
    // combined. Conflicts, and missing arguments on a line that has options, get a line of their
    // own in the table.
    const std::string render = "kestrove render [OPTIONS] <SOURCE>";
    const std::string serve = "kestrove serve [OPTIONS]";
    const std::string print = "kestrove print [OPTIONS] [SOURCE]";
    const std::string add = "kestrove printers add [OPTIONS] [NAME]";
    const std::string discover = "kestrove printers discover [OPTIONS]";
    // In a conflict the option typed first is named first, and the usage line keeps that one and
    // drops the other: `-o out.png --output-dir out` gives `kestrove render --output <OUTPUT>
    // <SOURCE>`. When something required is missing, the usage line shows it next to the options
    // already typed, so `--subnet` alone gives `--discover --subnet <CIDR>`. An alias counts as
    // its main option, which is why `--no-open --no-browser` is a repetition. Subcommand lists
    // include `help` but leave out `__send-telemetry`.
    const Case cases[] = {
        {{"render"}, "the following required arguments were not provided:\n  <SOURCE>", render},
        {{"render", "--version"}, "unexpected argument '--version' found", render},
        {{"render", "a", "b"}, "unexpected argument 'b' found", render},
        {{"render", "a", "--bogus"}, "unexpected argument '--bogus' found", render},
        {{"render", "a", "-x"}, "unexpected argument '-x' found", render},
        {{"nothing"}, "unrecognized subcommand 'nothing'", "kestrove [OPTIONS] <COMMAND>"},
        {{"render", "a", "-o", "out.png", "--output-dir", "out"},
         "the argument '--output <OUTPUT>' cannot be used with '--output-dir <OUTPUT_DIR>'",
         "kestrove render --output <OUTPUT> <SOURCE>"},
        {{"render", "a", "--sheet", "2", "--output-dir", "out"},
         "the argument '--sheet <SHEET>' cannot be used with '--output-dir <OUTPUT_DIR>'",
         "kestrove render --sheet <SHEET> <SOURCE>"},
        {{"render", "a", "--format"},
         "a value is required for '--format <FORMAT>' but none was supplied\n  [possible values: auto, binary, hex]",
         render},
        {{"render", "a", "--profile", "x", "--profile", "y"},
         "the argument '--profile <PROFILE>' cannot be used multiple times", render},
        {{"serve", "--web-listen=127.0.0.1"},
         "invalid value '127.0.0.1' for '--web-listen [<PORT|IP:PORT>]': expected a port or an IP address with a port",
         serve},
        {{"serve", "--no-open", "--no-browser"}, "the argument '--no-open' cannot be used multiple times", serve},
        {{"serve", "--no-open=yes"}, "unexpected value 'yes' for '--no-open' found; no more were expected", serve},
        {{"print", "--network", "9100", "--printer", "office"},
         "the argument '--network <PORT|HOST|HOST:PORT>' cannot be used with '--printer <PRINTER>'",
         "kestrove print --network <PORT|HOST|HOST:PORT>"},
        {{"print", "--config", "p.toml", "--network", "9100"},
         "the argument '--config <FILE>' cannot be used with '--network <PORT|HOST|HOST:PORT>'",
         "kestrove print --config <FILE>"},
        {{"printers", "--config", "p.toml"},
         "'kestrove printers' requires a subcommand but one was not provided\n  [subcommands: list, add, discover, help]",
         "kestrove printers [OPTIONS] <COMMAND>"},
        {{"--non-interactive"},
         "'kestrove' requires a subcommand but one was not provided\n  [subcommands: render, print, serve, printers, "
         "profiles, telemetry, help]",
         "kestrove [OPTIONS] <COMMAND>"},
        {{"printers", "add", "--discover", "--host", "h"},
         "the argument '--discover' cannot be used with '--host <HOST>'", "kestrove printers add --discover"},
        {{"printers", "add", "--serial", "s", "--discover"},
         "the argument '--serial <SERIAL>' cannot be used with '--discover'", "kestrove printers add --serial <SERIAL>"},
        {{"printers", "add", "--subnet", "10.0.0.0/24"},
         "the following required arguments were not provided:\n  --discover",
         "kestrove printers add --discover --subnet <CIDR>"},
        {{"printers", "add", "--timeout", "5"}, "the following required arguments were not provided:\n  --discover",
         "kestrove printers add --discover --timeout <MS>"},
        {{"printers", "discover", "--timeout", "-x"}, "unexpected argument '-x' found", discover},
        {{"profiles", "get"}, "the following required arguments were not provided:\n  <ID>",
         "kestrove profiles get [OPTIONS] <ID>"},
        {{"profiles", "get", "--json"}, "the following required arguments were not provided:\n  <ID>",
         "kestrove profiles get --json <ID>"},
        {{"__send-telemetry"}, "the following required arguments were not provided:\n  <EVENT>",
         "kestrove __send-telemetry [OPTIONS] <EVENT>"},
        {{"help", "printers", "nothing"}, "unrecognized subcommand 'nothing'", "kestrove printers [OPTIONS] <COMMAND>"},
        {{"--non-interactive", "render", "a", "--non-interactive", "--non-interactive"},
         "the argument '--non-interactive' cannot be used multiple times", render},
    };
    // Values an option's own reader refuses: "invalid value 'VALUE' for 'OPTION'", then the reason.
    struct Refused {
        std::vector<std::string> args;  // the command line up to the value
        // `option` is the form shown in messages, with its placeholder, such as `--scale <N>`. The
        // name as typed is the last word of `args`.
        std::string option, usage;
        std::vector<std::pair<std::string, std::string>> values;  // each value, the text after the quote
    };
    // Starts with a line break because it follows the closing quote directly, where other reasons
    // start with a colon.
    const std::string formats = "\n  [possible values: auto, binary, hex]";
    // Enumerations are matched by case, so `Hex`, `HEX` and `USB` are refused. The numbers lie
    // just past a limit: 4294967296 is 2^32 and fails the range of `--scale`, while
    // 18446744073709551616 is 2^64 and doesn't fit the type behind `--sheet` at all, hence the
    // different reasons. An empty word still counts as a value and reaches the reader, which has
    // its own reason for it.
    const Refused refused[] = {
        {{"render", "a", "--format"}, "--format <FORMAT>", render, {{"Hex", formats}, {"HEX", formats}}},
        {{"render", "a", "--scale"}, "--scale <N>", render,
         {{"abc", ": invalid digit found in string"}, {"", ": cannot parse integer from empty string"},
          {"4294967296", ": 4294967296 is not in 0..=4294967295"}}},
        {{"render", "a", "--sheet"}, "--sheet <SHEET>", render,
         {{"18446744073709551616", ": number too large to fit in target type"}}},
        {{"serve", "--idle-timeout"}, "--idle-timeout <SECONDS>", serve, {{"abc", ": invalid float literal"}}},
        {{"serve", "--listen"}, "--listen [<PORT|IP:PORT>]", serve,
         {{"localhost:9100", ": expected a port or an IP address with a port"}}},
        {{"print", "--network"}, "--network <PORT|HOST|HOST:PORT>", print,
         {{"printer:0", ": invalid network target \"printer:0\"; expected PORT, HOST, HOST:PORT, [IPv6], or [IPv6]:PORT"}}},
        {{"printers", "add", "--vendor-id"}, "--vendor-id <VENDOR_ID>", add,
         {{"65536", ": expected a decimal or 0x-prefixed 16-bit USB identifier, found `65536`"}}},
        {{"printers", "add", "--port"}, "--port <PORT>", add, {{"65536", ": 65536 is not in 0..=65535"}}},
        {{"printers", "add", "--transport"}, "--transport <TRANSPORT>", add,
         {{"USB", "\n  [possible values: usb, network]"}}},
        {{"printers", "discover", "--subnet"}, "--subnet <CIDR>", discover,
         {{"10.0.0.0", ": expected CIDR notation such as 10.42.0.0/24, found `10.0.0.0`"}}},
        // A negative number is the option's value, which its own reader refuses.
        {{"printers", "discover", "--timeout"}, "--timeout <MS>", discover, {{"-5", ": invalid digit found in string"}}},
        {{"profiles", "list", "--source"}, "--source <SOURCE>", "kestrove profiles list [OPTIONS]",
         {{"real", "\n  [possible values: calibrated, synthesized, virtual]"}}},
    };
    // Starts from a copy of the fixed cases, so both tables go through the same checks in one
    // call.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const Refused& r : refused)
        for (const auto& [value, reason] : r.values) {
            // The words before the value are shared by all values of an entry, so each case
            // extends its own copy.
            std::vector<std::string> args = r.args;
            args.push_back(value);
            // For `--scale` and `abc` the parts join to: invalid value 'abc' for '--scale <N>':
            // invalid digit found in string. The reason brings its own separator, so none is added
            // here.
            all.push_back({args, "invalid value '" + value + "' for '" + r.option + "'" + reason, r.usage});
        }
    expect_usage_errors(all);
}

// What was typed comes back with its control characters escaped, as in every other error:
// an escape sequence or a bidirectional control in an argument never reaches the terminal.
TEST(UsageErrors, TypedTextIsEscaped) {
    const std::string render = "kestrove render [OPTIONS] <SOURCE>";
    const std::string discover = "kestrove printers discover [OPTIONS]";
    const Case cases[] = {
        {{"\x1b[31mcmd"}, "unrecognized subcommand '\\x1b[31mcmd'", "kestrove [OPTIONS] <COMMAND>"},
        {{"help", "printers", "\x1b[2J"}, "unrecognized subcommand '\\x1b[2J'", "kestrove printers [OPTIONS] <COMMAND>"},
        {{"render", "a", "\x1b[31mb"}, "unexpected argument '\\x1b[31mb' found", render},
        {{"render", "a", "--\x1b[31m"}, "unexpected argument '--\\x1b[31m' found", render},
        {{"render", "a", "\u202e" "b"}, "unexpected argument '\\u{202e}b' found", render},
        {{"render", "a", "--format", "\x1b[1m"},
         "invalid value '\\x1b[1m' for '--format <FORMAT>'\n  [possible values: auto, binary, hex]", render},
        {{"serve", "--no-open=\x1b[1m"}, "unexpected value '\\x1b[1m' for '--no-open' found; no more were expected",
         "kestrove serve [OPTIONS]"},
        {{"printers", "add", "--vendor-id", "\x1b[1mz"},
         "invalid value '\\x1b[1mz' for '--vendor-id <VENDOR_ID>': expected a decimal or 0x-prefixed 16-bit USB "
         "identifier, found `\\x1b[1mz`",
         "kestrove printers add [OPTIONS] [NAME]"},
        {{"printers", "discover", "--subnet", "\u2066" "10.0.0.0/8"},
         "invalid value '\\u{2066}10.0.0.0/8' for '--subnet <CIDR>': expected CIDR notation such as 10.42.0.0/24, "
         "found `\\u{2066}10.0.0.0/8`",
         discover},
        {{"printers", "discover", "--subnet", "\u200f" "10.0.0.0/8\u061c"},  // the marks are bidirectional controls too
         "invalid value '\\u{200f}10.0.0.0/8\\u{61c}' for '--subnet <CIDR>': expected CIDR notation such as "
         "10.42.0.0/24, found `\\u{200f}10.0.0.0/8\\u{61c}`",
         discover},
        {{"printers", "discover", "--timeout", "\xc2\x9b"},  // C1 CSI
         "invalid value '\\x9b' for '--timeout <MS>': invalid digit found in string", discover},
        // The target's own reason quotes it (quoted form); the parser's quote now escapes it too.
        {{"print", "--network", "x\x1b[31m"},
         "invalid value 'x\\x1b[31m' for '--network <PORT|HOST|HOST:PORT>': invalid network target "
         "\"x\\u{1b}[31m\"; expected PORT, HOST, HOST:PORT, [IPv6], or [IPv6]:PORT",
         "kestrove print [OPTIONS] [SOURCE]"},
    };
    expect_usage_errors(cases);
}

TEST(UsageErrors, FailedCommandWithAUsageErrorVariantShowsItsSubcommandUsage) {
    // `serve` checks its listeners itself and reports NoListener as a usage error.
    auto r = run_kestrove({"serve"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, usage_error("serve needs --listen, --web-listen, or both", "kestrove serve [OPTIONS]"));
}

}  // namespace
