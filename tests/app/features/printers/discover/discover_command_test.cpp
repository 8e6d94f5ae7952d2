// `printers discover` through the real binary, against listeners on loopback subnets given
// with --subnet (at a terminal, with a shell pipe and in a network namespace of its own:
// discover_command_posix_test).
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/support/discovery_listeners.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts the real binary with a `--subnet` range on loopback and compares exit code,
// standard output and standard error, mostly as whole texts. A listener is bound first and its
// port passed on as `--port`, so a scan can meet that listener wherever the range covers its
// address. Finds belong on standard output; the configuration line, scan summary, hints and errors
// belong on standard error. The last two tests interrupt a running child, and must first see some
// of its output so that the signal lands in the middle of the scan.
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

TEST(PrintersDiscover, ConfiguredPrinterShowsItsNames) {
    LoopbackListener printer("127.0.0.5");
    const auto port = std::to_string(printer.port());
    TempDir dir;
    // Both entries name the same endpoint, so one find has to carry two names. The entry that
    // sorts first has no profile, and the find shows that one's `unassigned` rather than the
    // other's TM-T88V.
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
    // The /29 covers .1 to .6, so the listener on .9 holds the port without being found.
    auto r = run_kestrove({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.0/29", "--port",
                           std::to_string(elsewhere.port())});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "No printers discovered.\n");
    EXPECT_EQ(r.err.find("Register"), std::string::npos);
}

TEST(PrintersDiscover, UsbScopeShowsOnlyTheConfigurationLine) {
    TempDir dir;
    // Standard output is left unchecked, since the machine running the test may have USB printers
    // of its own.
    auto r = run_kestrove({"printers", "discover", "--transport", "usb", "--config", (dir / "printers.toml").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Position 0 makes this a prefix check: more text may follow the configuration line.
    EXPECT_EQ(r.err.rfind(config_line(dir), 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Scanning"), std::string::npos);
}

TEST(PrintersDiscover, OptionErrors) {
    // Refusals made after parsing exit with 1 and write the error alone, without even the
    // configuration line.
    const RefusedArguments cases[] = {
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
    // Text that is no CIDR subnet fails in the argument parser instead, hence exit code 2 and a
    // check for a part of the message only.
    auto bad = run_kestrove({"printers", "discover", "--subnet", "10.0.0.0"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("expected CIDR notation such as 10.42.0.0/24, found `10.0.0.0`"), std::string::npos) << bad.err;
}

TEST(PrintersDiscover, CtrlCStopsTheScanWithTheHintsSoFar) {
    SlowScan scan;
    ChildProcess child(scan.args(), {});
    // The signal must wait for this find: without a new printer there would be no hint to write.
    ASSERT_TRUE(child.wait_for_stdout("[1] 127.0.0.5", 10s)) << child.err();
    child.signal(SIGINT);
    auto r = child.wait(10s);
    EXPECT_FALSE(r.timed_out);
    // 128 plus the number of SIGINT, 2.
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_NE(r.err.find("Register a new network printer with: kestrove printers add <NAME> --transport network --discover"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("No printers discovered."), std::string::npos);
}

TEST(PrintersDiscover, CtrlCBeforeAnyFindWritesNoHint) {
    LoopbackListener port_holder("127.0.0.9");
    // The /30 has the hosts .5 and .6. The first has no listener on this port, and the second
    // keeps its probe waiting for up to 30 seconds, so the scan is still running when the signal
    // comes.
    SilentListener silent("127.0.0.6", port_holder.port());
    ChildProcess child({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30", "--port",
                        std::to_string(port_holder.port()), "--timeout", "30000"},
                       {});
    ASSERT_TRUE(child.wait_for_stderr("Scanning 1 network", 10s)) << child.err();
    // Gives the probes time to start after the summary line.
    std::this_thread::sleep_for(200ms);
    child.signal(SIGINT);
    auto r = child.wait(10s);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err.find("Register"), std::string::npos) << r.err;
    // An interrupted scan does not claim that nothing was found.
    EXPECT_EQ(r.out, "");
}


}  // namespace
}  // namespace kestrove::testing
