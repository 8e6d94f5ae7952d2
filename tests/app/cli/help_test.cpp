// Help, version and the bare command groups, through the real binary.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using kestrove::testing::run_kestrove;

namespace {

// Compared as a whole, so the order of the commands and the column widths count too. The hidden
// __send-telemetry command has help of its own but must not be listed here.
const char* const kRootHelp =
    "The ESC/POS Tools and Workbench\n"
    "\n"
    "Usage: kestrove [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  render     Render a known ESC/POS byte stream\n"
    "  print      Send a known ESC/POS byte stream unchanged to a printer\n"
    "  serve      Serve the web API and web app, and capture RAW TCP jobs for preview\n"
    "  printers   List available printers and manage discovery or pairing\n"
    "  profiles   Browse the embedded catalog of supported printer profiles\n"
    "  telemetry  Show or change whether anonymous usage data is shared\n"
    "  help       Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --non-interactive  Never prompt for missing values\n"
    "  -h, --help             Print help\n"
    "  -V, --version          Print version\n";

// The root has a single form of help, so both flags give the same bytes, unlike telemetry further
// down.
TEST(Help, RootHelpOnStdoutExitsZero) {
    for (const char* flag : {"--help", "-h"}) {
        auto r = run_kestrove({flag});
        EXPECT_EQ(r.exit_code, 0) << flag;
        EXPECT_EQ(r.out, kRootHelp) << flag;
        EXPECT_EQ(r.err, "");
    }
}

// With no names after it, `help` describes the level it stands at, here the root.
TEST(Help, HelpSubcommandWithoutNamesShowsRootHelp) {
    auto r = run_kestrove({"help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kRootHelp);
}

// A missing command is a usage error: the same text goes to stderr with exit code 2, and stdout
// stays empty so that a pipe receives nothing.
TEST(Help, BareRootPrintsHelpToStderrAndExitsTwo) {
    auto r = run_kestrove({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kRootHelp);
}

TEST(Help, Version) {
    for (const char* flag : {"--version", "-V"}) {
        auto r = run_kestrove({flag});
        EXPECT_EQ(r.exit_code, 0);
        // The number is written out and compared exactly, so a new program version needs a change
        // here as well.
        EXPECT_EQ(r.out, "kestrove 0.5.0\n");
    }
}

// Whole help texts, byte for byte: the columns, the help below or beside each name, the
// sections and the text after them.
TEST(Help, WholeHelpTexts) {
    // `args` is the command line without the program name, and `help` is the entire expected
    // stdout, down to the last newline.
    struct Case {
        std::vector<std::string> args;
        std::string help;
    };
    // The three cases differ in shape: a command with an argument and many options, a group with a
    // command list and closing text, and a nested command asked with -h. Adjacent literals are
    // joined, so a row split over two of them, such as --scale, is still one line of output. A
    // longer option name can widen the column and so change every row of its section.
    const Case cases[] = {
        {{"render", "--help"},
         "Render a known ESC/POS byte stream\n"
         "\n"
         "Usage: kestrove render [OPTIONS] <SOURCE>\n"
         "\n"
         "Arguments:\n"
         "  <SOURCE>  Raw ESC/POS file, hexadecimal file, case directory, or - for stdin\n"
         "\n"
         "Options:\n"
         "      --format <FORMAT>          Input representation [default: auto] [possible values: auto, binary, hex]\n"
         "      --non-interactive          Never prompt for missing values\n"
         "      --profile <PROFILE>        Printer profile used to interpret the input. Defaults to REFERENCE\n"
         "  -o, --output <OUTPUT>          Write one PNG to this path, or - for stdout. Defaults to stdout\n"
         "      --output-dir <OUTPUT_DIR>  Write every rendered sheet and a manifest to this directory\n"
         "      --sheet <SHEET>            Select one one-based sheet for single-PNG output\n"
         "      --scale <N>                Output pixel density: 1 to 3 subpixels per dot. 1 is dot resolution "
         "[default: 1]\n"
         "      --no-antialias             Disable glyph-edge anti-aliasing and render faithful one-bit printer "
         "dots\n"
         "  -h, --help                     Print help\n"},
        // Ends with the text after the help.
        {{"printers", "--help"},
         "List available printers and manage discovery or pairing\n"
         "\n"
         "Usage: kestrove printers [OPTIONS] <COMMAND>\n"
         "\n"
         "Commands:\n"
         "  list      List configured printers once, or monitor their availability live\n"
         "  add       Register a printer in the local configuration\n"
         "  discover  Find connected USB printers and network printers listening on the RAW TCP port\n"
         "  help      Print this message or the help of the given subcommand(s)\n"
         "\n"
         "Options:\n"
         "      --config <FILE>    Read printer configuration from this exact file\n"
         "      --non-interactive  Never prompt for missing values\n"
         "  -h, --help             Print help\n"
         "\n"
         "Live monitoring:\n"
         "  kestrove printers list --monitor\n"},
        {{"profiles", "get", "-h"},
         "Get the full details of a single printer profile\n"
         "\n"
         "Usage: kestrove profiles get [OPTIONS] <ID>\n"
         "\n"
         "Arguments:\n"
         "  <ID>  Profile id (as passed to --profile)\n"
         "\n"
         "Options:\n"
         "      --json             Print the profile as JSON instead of the detail view\n"
         "      --non-interactive  Never prompt for missing values\n"
         "  -h, --help             Print help\n"},
    };
    for (const Case& c : cases) {
        auto r = run_kestrove(c.args);
        // args[0] only labels a failure; it exists because no case here has an empty command line.
        EXPECT_EQ(r.exit_code, 0) << c.args[0];
        EXPECT_EQ(r.out, c.help);
        EXPECT_EQ(r.err, "");
    }
}

// Looks for single pieces of the text instead of comparing it whole, so other options of serve can
// change without touching this test.
TEST(Help, ServeHelpHidesTheBrowserAlias) {
    auto r = run_kestrove({"serve", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage: kestrove serve [OPTIONS]\n"), std::string::npos);
    EXPECT_NE(r.out.find("      --listen [<PORT|IP:PORT>]      Start virtual IP printer [defaults: IP 127.0.0.1; port "
                         "first free 9100\u20139109]\n"),
              std::string::npos);
    // The defaults are searched in the whole text and not tied to an option. The closing bracket
    // matters: "[default: 3]" does not match a default of 30.
    EXPECT_NE(r.out.find("[default: REFERENCE]"), std::string::npos);
    EXPECT_NE(r.out.find("[default: 20]"), std::string::npos);
    EXPECT_NE(r.out.find("[default: 3]"), std::string::npos);
    // Here npos is the expected result: the alias must not appear anywhere in the help.
    EXPECT_EQ(r.out.find("--no-browser"), std::string::npos);
}

TEST(Help, BareGroupsPrintHelpToStderrAndExitTwo) {
    for (const char* group : {"printers", "profiles", "telemetry"}) {
        auto r = run_kestrove({group});
        EXPECT_EQ(r.exit_code, 2) << group;
        EXPECT_EQ(r.out, "") << group;
        // The expected text comes from the program itself, so no wording is repeated here. For
        // telemetry, whose two forms differ, this also fixes that the bare group prints the short
        // one.
        EXPECT_EQ(r.err, run_kestrove({group, "-h"}).out) << group;
    }
}

// telemetry has two forms of help: -h gives one summary line and puts the help beside each name,
// while --help adds paragraphs and puts the help on a line below the name.
TEST(Help, TelemetryShortAndLongHelp) {
    auto brief = run_kestrove({"telemetry", "-h"});
    EXPECT_EQ(brief.exit_code, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The short form has no full stop after its first line and goes straight on to the
    // usage.
    EXPECT_EQ(brief.out.rfind("Show or change whether anonymous usage data is shared\n\nUsage:", 0), 0u);
    EXPECT_NE(brief.out.find("  -h, --help             Print help (see more with '--help')\n"), std::string::npos);

    auto full = run_kestrove({"telemetry", "--help"});
    EXPECT_EQ(full.exit_code, 0);
    // The full stop after the first sentence sets the long form apart from the short one from the
    // first line on.
    EXPECT_EQ(full.out.rfind("Show or change whether anonymous usage data is shared.\n\nKestrove asks once on the "
                             "first interactive run.",
                             0),
              0u);
    // The address is checked by its beginning here and by its ending in the next check; what lies
    // between is left open.
    EXPECT_NE(full.out.find("\n\nDetails: https://"), std::string::npos);
    EXPECT_NE(full.out.find("/privacy\n\nUsage: kestrove telemetry [OPTIONS] <COMMAND>\n"), std::string::npos);
    // Each form's help row points to the other form, and the long form indents the text by ten
    // spaces under the name.
    EXPECT_NE(full.out.find("  -h, --help\n          Print help (see a summary with '-h')\n"), std::string::npos);
    EXPECT_NE(full.out.find("  on\n          Share anonymous usage data\n"), std::string::npos);
    // The help subcommand shows the long form too; the root's help is unaffected.
    EXPECT_EQ(run_kestrove({"help", "telemetry"}).out, full.out);
    // Both ways of asking through `help` must give the long form, byte for byte.
    EXPECT_EQ(run_kestrove({"telemetry", "help"}).out, full.out);
}

// The names after `help` lead down the tree one level at a time. A group's own `help` starts from
// that group, so `printers help add` needs only the last name.
TEST(Help, HelpSubcommandNamesNestedCommands) {
    auto r = run_kestrove({"help", "printers", "list"});
    EXPECT_EQ(r.exit_code, 0);
    // Equality alone would also hold for two equally wrong texts, so the usage line is checked as
    // well.
    EXPECT_EQ(r.out, run_kestrove({"printers", "list", "--help"}).out);
    EXPECT_NE(r.out.find("Usage: kestrove printers list [OPTIONS]\n"), std::string::npos);
    EXPECT_EQ(run_kestrove({"printers", "help", "add"}).out, run_kestrove({"printers", "add", "--help"}).out);
}

// The table is written by hand and the loop sees only its rows, so a new command needs a row of
// its own to be covered. The hidden __send-telemetry has one too: being hidden takes a command out
// of the list, not its help away.
TEST(Help, EverySubcommandHasHelpWithItsUsageLine) {
    struct Case {
        std::vector<std::string> path;
        // Ends with a newline on purpose: without it, "profiles get [OPTIONS]" would also be found
        // in a line that goes on with <ID>. Angle brackets mark a required value and square ones
        // an optional one, as in render's <SOURCE> and print's [SOURCE].
        const char* usage;
    };
    const Case cases[] = {
        {{"render"}, "Usage: kestrove render [OPTIONS] <SOURCE>\n"},
        {{"print"}, "Usage: kestrove print [OPTIONS] [SOURCE]\n"},
        {{"serve"}, "Usage: kestrove serve [OPTIONS]\n"},
        {{"printers", "list"}, "Usage: kestrove printers list [OPTIONS]\n"},
        {{"printers", "add"}, "Usage: kestrove printers add [OPTIONS] [NAME]\n"},
        {{"printers", "discover"}, "Usage: kestrove printers discover [OPTIONS]\n"},
        {{"profiles"}, "Usage: kestrove profiles [OPTIONS] <COMMAND>\n"},
        {{"profiles", "list"}, "Usage: kestrove profiles list [OPTIONS]\n"},
        {{"profiles", "get"}, "Usage: kestrove profiles get [OPTIONS] <ID>\n"},
        {{"profiles", "find"}, "Usage: kestrove profiles find [OPTIONS]\n"},
        {{"telemetry", "on"}, "Usage: kestrove telemetry on [OPTIONS]\n"},
        {{"telemetry", "off"}, "Usage: kestrove telemetry off [OPTIONS]\n"},
        {{"telemetry", "status"}, "Usage: kestrove telemetry status [OPTIONS]\n"},
        {{"__send-telemetry"}, "Usage: kestrove __send-telemetry [OPTIONS] <EVENT>\n"},
    };
    for (const Case& c : cases) {
        // The rows are const, so the path is copied before --help is added to it.
        std::vector<std::string> args = c.path;
        args.push_back("--help");
        auto r = run_kestrove(args);
        EXPECT_EQ(r.exit_code, 0) << c.usage;
        EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
        // The option must show at every level. The search stops after the name because the gap to
        // its help varies with the widest option: ten spaces for render, two for `profiles get`.
        EXPECT_NE(r.out.find("      --non-interactive"), std::string::npos) << c.usage;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
