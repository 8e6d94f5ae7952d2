// Text from outside the program (a settings file's content, the configuration directory's path,
// configured printer names, interface names) reaches standard output and standard error through
// the program's one terminal escape: a title sequence or a clear-screen in it arrives as visible
// characters, never as a control character. The real binary, with a KESTROVE_CONFIG_DIR whose
// path and files hold such sequences.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/discovery_listeners.h"
#include "tests/support/net_namespace.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

// A window title (OSC 0) and a clear-screen, as a terminal would obey them, and as they are shown.
const std::string kHostile = "\x1b]0;owned\x07\x1b[2J";
const std::string kShown = "\\x1b]0;owned\\x07\\x1b[2J";

bool has_control_character(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 32 && c != '\n') || c == 127) return true;
    return false;
}

// A configuration directory whose own name holds the sequence.
struct HostileConfigDir {
    TempDir root;
    std::filesystem::path dir = root / ("conf" + kHostile);
    std::string shown = (root / ("conf" + kShown)).string();
    HostileConfigDir() { std::filesystem::create_directories(dir); }
    RunOptions options() const {
        RunOptions options;
        options.config_dir = dir;
        return options;
    }
};

TEST(OutsideText, TelemetryStatusShowsTheStoredIdAndTheFileEscaped) {
    HostileConfigDir config;
    write_file(config.dir / "telemetry.toml",
               "enabled = false\ninstallation_id = \"id\\u001b]0;owned\\u0007\\u001b[2J\"\n"
               "decided_at = \"2026-01-01T00:00:00Z\"\n");
    auto r = run_kestrove({"telemetry", "status"}, config.options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has_control_character(r.out)) << r.out;
    EXPECT_NE(r.out.find("\nInstallation ID: id" + kShown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFile: " + config.shown + "/telemetry.toml\n"), std::string::npos) << r.out;
}

// The first line that names a file of the configuration directory, on standard output or error.
TEST(OutsideText, CommandsShowTheFileEscaped) {
    struct Case {
        std::vector<std::string> args;
        bool on_stdout;
        std::string before, after;  // around the shown directory
    };
    const Case cases[] = {
        {{"telemetry", "off"}, true, "Usage data disabled. Saved to ", "/telemetry.toml.\n"},
        {{"printers", "list"}, false, "Reading configuration from ", "/printers.toml\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        HostileConfigDir config;
        auto r = run_kestrove(c.args, config.options());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string& text = c.on_stdout ? r.out : r.err;
        EXPECT_FALSE(has_control_character(text)) << text;
        EXPECT_EQ(text.rfind(c.before + config.shown + c.after, 0), 0u) << text;
    }
}

// An error line carries the path and the file's own text escaped as well.
TEST(OutsideText, AnInvalidInventoryIsReportedEscaped) {
    HostileConfigDir config;
    write_file(config.dir / "printers.toml", "[\"a\\u001b[2J\"]\ntransport = \"network\"\nhost = 5\n");
    auto r = run_kestrove({"printers", "list"}, config.options());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(has_control_character(r.err)) << r.err;
    EXPECT_NE(r.err.find("error: invalid printer configuration " + config.shown + "/printers.toml: "),
              std::string::npos)
        << r.err;
}

// Several discovered printers without a terminal: the usage error lists them one a line, the
// configured names in them escaped.
TEST(OutsideText, AmbiguousDiscoveryNamesTheConfiguredPrintersEscaped) {
    LoopbackListener first("127.0.0.5");
    const auto port = std::to_string(first.port());
    LoopbackListener second("127.0.0.6", first.port());
    HostileConfigDir config;
    write_file(config.dir / "printers.toml", "[\"old\\u001b]0;owned\\u0007\\u001b[2J\"]\ntransport = \"network\"\n"
                                             "host = \"127.0.0.6\"\nport = " + port + "\n");
    auto r = run_kestrove({"printers", "add", "x", "--transport", "network", "--discover", "--subnet", "127.0.0.4/30",
                           "--port", port, "--non-interactive"},
                          config.options());
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_FALSE(has_control_character(r.err)) << r.err;
    EXPECT_NE(r.err.find("error: several printers were discovered; choose one interactively or pass --host:\n"
                         "127.0.0.5:" + port + "\n127.0.0.6:" + port + " (configured as old" + kShown + ")\n"),
              std::string::npos)
        << r.err;
}

// The interface names of the machine come from outside too: in a namespace of its own, lo is
// renamed to hold the sequence and given only a network too large to scan.
TEST(OutsideText, NoDiscoverableSubnetsNamesTheInterfaceEscaped) {
    if (!can_unshare()) GTEST_SKIP() << "network namespaces are not permitted here";
    TempDir dir;
    const std::string name = "l\x1b[2J";
    std::ofstream(dir / "run.sh") << "set -e\nip link set lo name '" << name << "'\nip link set '" << name
                                  << "' up\nip addr add 10.78.0.1/16 dev '" << name
                                  << "'\nset +e\nexport DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='" << (dir / "config").string()
                                  << "'\n'" << kestrove_binary() << "' printers discover --transport network\necho $? > '"
                                  << (dir / "rc").string() << "'\n";
    run_in_namespace(dir / "run.sh", dir / "out", dir / "err");
    const std::string err = read_file(dir / "err");
    EXPECT_EQ(read_file(dir / "rc"), "1\n") << err;
    EXPECT_FALSE(has_control_character(err)) << err;
    EXPECT_NE(err.find("error: no directly connected IPv4 network is small enough to scan automatically (at most /24): "
                       "l\\x1b[2J (10.78.0.0/16): larger than /24; pass --subnet <CIDR>\n"),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace kestrove::testing
