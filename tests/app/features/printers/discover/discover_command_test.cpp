// `printers discover` through the real binary, against listeners on loopback subnets given
// with --subnet; the automatic choice of networks runs only inside a network namespace of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/discovery_listeners.h"
#include "tests/support/net_namespace.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

std::string config_line(const TempDir& dir) {
    return "Reading configuration from " + (dir / "printers.toml").string() + "\n";
}

TEST(PrintersDiscover, FindsANewListener) {
    LoopbackListener printer("127.0.0.5");
    const auto port = std::to_string(printer.port());
    TempDir dir;
    auto r = run_kestrove({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.0/28", "--port", port,
                           "--config", (dir / "printers.toml").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[1] 127.0.0.5:" + port + "\n    status: new\n    transport: network\n    network: 127.0.0.5:" + port +
                         "\n    interface: lo\n");
    EXPECT_EQ(r.err, config_line(dir) + "Scanning 1 network on port " + port +
                         " (13 addresses):\n  - 127.0.0.0/28 (lo)\n"
                         "Register a new network printer with: kestrove printers add <NAME> --transport network "
                         "--discover --port " + port + "\n");
}

// On a terminal: twelve of the thirteen addresses refuse at once and one stalls until its
// time-out, so the bar must get to 12/13 well before the scan ends; and no bar is drawn
// before its message and length are known.
TEST(PrintersDiscover, ProgressBarShowsTheLastPositionAndNoEmptyBar) {
    const auto port = static_cast<std::uint16_t>(closed_loopback_port());
    SilentListener stalled("127.0.0.5", port);
    TempDir dir;
    PtyProcess discover({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.0/28", "--port",
                         std::to_string(port), "--timeout", "5000", "--config", (dir / "printers.toml").string()});
    ASSERT_TRUE(discover.wait_for("] 12/13", 4s)) << discover.output();
    EXPECT_EQ(discover.output().find("13/13"), std::string::npos) << discover.output();
    EXPECT_EQ(discover.wait_exit(20s), 0) << discover.output();
    const std::string& out = discover.output();
    EXPECT_EQ(out.find("0/0"), std::string::npos) << out;
    std::size_t draws = 0;
    for (auto at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
        if (at + 1 < out.size() && out[at + 1] == '\x1b') continue;  // clearing the line
        ++draws;
        EXPECT_EQ(out.compare(at + 1, 31, "Scanning for network printers ["), 0) << out.substr(at + 1, 60);
    }
    EXPECT_GT(draws, 0u);
}

TEST(PrintersDiscover, ConfiguredPrinterShowsItsNames) {
    LoopbackListener printer("127.0.0.5");
    const auto port = std::to_string(printer.port());
    TempDir dir;
    write_file(dir / "printers.toml",
               "[front]\ntransport = \"network\"\nhost = \"127.0.0.5\"\nport = " + port + "\nprofile = \"TM-T88V\"\n\n"
               "[\"back\\u001b[2J\"]\ntransport = \"network\"\nhost = \"127.0.0.5\"\nport = " + port + "\n");
    auto r = run_kestrove({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30", "--port", port,
                           "--config", (dir / "printers.toml").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Inventory order is byte order of the names; the control character reaches the terminal escaped.
    EXPECT_EQ(r.out, "[1] back\\x1b[2J\n    status: configured\n    profile: unassigned\n    transport: network\n"
                     "    network: 127.0.0.5:" + port + "\n    also configured as: front\n");
    // No local address lies in the requested subnet: no interface line. Nothing new: no hint.
    EXPECT_EQ(r.err.find("Register"), std::string::npos) << r.err;
}

TEST(PrintersDiscover, NothingFound) {
    LoopbackListener elsewhere("127.0.0.9");  // a port nothing else listens on in the scanned subnet
    auto r = run_kestrove({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.0/29", "--port",
                           std::to_string(elsewhere.port())});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "No printers discovered.\n");
    EXPECT_EQ(r.err.find("Register"), std::string::npos);
}

TEST(PrintersDiscover, UsbScopeShowsOnlyTheConfigurationLine) {
    TempDir dir;
    auto r = run_kestrove({"printers", "discover", "--transport", "usb", "--config", (dir / "printers.toml").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind(config_line(dir), 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Scanning"), std::string::npos);
}

TEST(PrintersDiscover, OptionErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {{"--transport", "usb", "--timeout", "500"}, 1,
         "error: --subnet, --port, and --timeout are only valid when discovering network printers\n"},
        {{"--transport", "usb", "--port", "9100"}, 1,
         "error: --subnet, --port, and --timeout are only valid when discovering network printers\n"},
        {{"--port", "0", "--subnet", "127.0.0.0/30"}, 1, "error: printer port must be between 1 and 65535\n"},
        {{"--subnet", "127.0.0.0/15"}, 1, "error: subnet 127.0.0.0/15 is too large to scan (at most /16)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"printers", "discover"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_kestrove(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    auto bad = run_kestrove({"printers", "discover", "--subnet", "10.0.0.0"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("expected CIDR notation such as 10.42.0.0/24, found `10.0.0.0`"), std::string::npos) << bad.err;
}

// A scan that cannot end by itself soon: one host in the subnet never answers.
struct SlowScan {
    LoopbackListener printer{"127.0.0.5"};
    SilentListener silent{"127.0.0.6", printer.port()};
    std::vector<std::string> args() const {
        return {"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30",
                "--port", std::to_string(printer.port()), "--timeout", "30000"};
    }
};

TEST(PrintersDiscover, CtrlCStopsTheScanWithTheHintsSoFar) {
    SlowScan scan;
    ChildProcess child(scan.args(), {});
    ASSERT_TRUE(child.wait_for_stdout("[1] 127.0.0.5", 10s)) << child.err();
    child.signal(SIGINT);
    auto r = child.wait(10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_NE(r.err.find("Register a new network printer with: kestrove printers add <NAME> --transport network --discover"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("No printers discovered."), std::string::npos);
}

TEST(PrintersDiscover, CtrlCBeforeAnyFindWritesNoHint) {
    LoopbackListener port_holder("127.0.0.9");
    SilentListener silent("127.0.0.6", port_holder.port());
    ChildProcess child({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30", "--port",
                        std::to_string(port_holder.port()), "--timeout", "30000"},
                       {});
    ASSERT_TRUE(child.wait_for_stderr("Scanning 1 network", 10s)) << child.err();
    std::this_thread::sleep_for(200ms);
    child.signal(SIGINT);
    auto r = child.wait(10s);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err.find("Register"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(PrintersDiscover, ClosedStandardOutputEndsQuietly) {
    SlowScan scan;
    TempDir dir;
    std::string command = "sleep 0.3; '" + kestrove_binary() + "'";
    for (const auto& arg : scan.args()) command += " '" + arg + "'";
    // The reader of standard output is gone before the first entry is written.
    std::ofstream(dir / "run.sh") << "{ " << command << "; echo \"rc=$?\" >&2; } | true\n";
    const std::string err_file = (dir / "err.txt").string();
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='" + dir.path().string() +
                                    "' KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/ sh '" + (dir / "run.sh").string() +
                                    "' 2>'" + err_file + "' </dev/null")
                                       .c_str());
    EXPECT_EQ(status, 0);
    const std::string err = read_file(err_file);
    EXPECT_NE(err.find("rc=0"), std::string::npos) << err;
    EXPECT_EQ(err.find("Register"), std::string::npos) << err;
    EXPECT_EQ(err.find("error"), std::string::npos) << err;
    // The silent host would hold the scan for 30 s: the closed output stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// ---------------------------------------------------------------- automatic networks, in a namespace

struct NamespaceRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs `body` (shell) in a new network namespace whose lo holds 127.0.0.1/8, 10.77.0.1/24 and
// 10.78.0.1/16, with a listener on 10.77.0.5:9177.
NamespaceRun in_namespace(const std::string& body) {
    TempDir dir;
    const std::string script =
        "trap 'kill $listener 2>/dev/null; wait' EXIT\nset -e\nip link set lo up\nip addr add 10.77.0.1/24 dev lo\nip addr add 10.78.0.1/16 dev lo\n"
        "python3 -c 'import socket,time\ns=socket.socket()\ns.bind((\"10.77.0.5\",9177))\ns.listen(64)\n"
        "open(\"" + (dir / "ready").string() + "\",\"w\").close()\ntime.sleep(20)' &\nlistener=$!\n"
        "for i in $(seq 100); do [ -e '" + (dir / "ready").string() + "' ] && break; sleep 0.05; done\n"
        "set +e\nexport DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='" + (dir / "config").string() +
        "' KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/\nK='" + kestrove_binary() + "'\n" + body +
        "\necho $? > '" + (dir / "rc").string() + "'\n";
    std::ofstream(dir / "run.sh") << script;
    run_in_namespace(dir / "run.sh", dir / "out", dir / "err");
    NamespaceRun run;
    run.out = read_file(dir / "out");
    run.err = read_file(dir / "err");
    const std::string rc = read_file(dir / "rc");
    if (!rc.empty()) run.exit_code = std::stoi(rc);
    return run;
}

TEST(PrintersDiscover, AutomaticNetworksInANamespace) {
    if (!can_unshare()) GTEST_SKIP() << "network namespaces are not permitted here";
    auto r = in_namespace("\"$K\" printers discover --transport network --port 9177 --timeout 200");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[1] 10.77.0.5:9177\n    status: new\n    transport: network\n    network: 10.77.0.5:9177\n"
                     "    interface: lo\n");
    EXPECT_NE(r.err.find("Skipped lo (10.78.0.0/16): larger than /24, scan it with --subnet 10.78.0.0/16\n"
                         "Scanning 1 network on port 9177 (253 addresses):\n  - 10.77.0.0/24 (lo)\n"
                         "Tip: pass --subnet <CIDR> to scan a different network.\n"),
              std::string::npos)
        << r.err;
}

TEST(PrintersDiscover, NoSmallEnoughNetworkInANamespace) {
    if (!can_unshare()) GTEST_SKIP() << "network namespaces are not permitted here";
    auto r = in_namespace("ip addr del 10.77.0.1/24 dev lo; \"$K\" printers discover --transport network");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("error: no directly connected IPv4 network is small enough to scan automatically (at most "
                         "/24): lo (10.78.0.0/16): larger than /24; pass --subnet <CIDR>\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kestrove::testing
