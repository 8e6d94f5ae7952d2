// `printers discover` where only POSIX can run it: at a terminal (the progress bar), behind a
// shell pipe whose reader is gone, and the automatic choice of networks inside a network
// namespace of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/discovery_listeners.h"
#include "tests/support/net_namespace.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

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
