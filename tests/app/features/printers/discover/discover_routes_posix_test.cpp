// The automatic networks of GET /api/printers/discover and /api/printers/discover/networks, on
// a real `kestrove serve` inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/net_namespace.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

// Runs `serve` in a new network namespace (lo with 10.77.0.1/24 and 10.78.0.1/16, a listener
// on 10.77.0.5:9177) and fetches `targets` with curl; the answers are on standard output.
std::string in_namespace(const std::vector<std::string>& targets, bool drop_small_network = false) {
    // Holds the script, its output, the ready marker and the server's configuration, and removes
    // them together at the end.
    TempDir dir;
    std::string script =
        "trap 'kill $listener $server 2>/dev/null; wait' EXIT\n"
        "ip link set lo up\nip addr add 10.78.0.1/16 dev lo\n" +
        std::string(drop_small_network ? "" : "ip addr add 10.77.0.1/24 dev lo\n") +
        std::string(drop_small_network ? "touch '" + (dir / "ready").string() + "'\n" : "") + "python3 -c 'import socket,time\ns=socket.socket()\ns.bind((\"10.77.0.5\",9177))\ns.listen(64)\nopen(\"" +
        (dir / "ready").string() + "\",\"w\").close()\ntime.sleep(20)' 2>/dev/null &\nlistener=$!\n"
        "for i in $(seq 400); do [ -e '" + (dir / "ready").string() + "' ] && break; sleep 0.05; done\nexport DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='" + (dir / "config").string() +
        "' KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/\n'" + kestrove_binary() +
        "' serve --web-listen 127.0.0.1:18080 --no-open --no-web-app 2>/dev/null &\nserver=$!\n"
        "for i in $(seq 600); do curl -s http://127.0.0.1:18080/health >/dev/null && break; sleep 0.1; done\n";
    // The status goes on a line of its own after each body, so a test can match body and status as
    // one text. The 20 second limit ends a stream that does not complete.
    for (const auto& target : targets)
        script += "curl -s -N -m 20 -w '\\nstatus=%{http_code}\\n' 'http://127.0.0.1:18080" + target + "'\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is run.
    std::ofstream(dir / "run.sh") << script;
    run_in_namespace(dir / "run.sh", dir / "out", "/dev/null");
    return read_file(dir / "out");
}

TEST(DiscoverApi, AutomaticNetworksInANamespace) {
    if (!can_unshare()) GTEST_SKIP() << "network namespaces are not permitted here";
    const std::string out =
        in_namespace({"/api/printers/discover/networks", "/api/printers/discover?transport=network&port=9177&timeout=300"});
    EXPECT_NE(out.find(R"({"networks":[{"subnet":"10.77.0.0/24","interface":"lo","hosts":253}],"skipped":[{"interface":"lo","subnet":"10.78.0.0/16","reason":"too_large","description":"lo (10.78.0.0/16): larger than /24"}],"default_port":9100,"default_timeout_ms":1000})"
                       "\nstatus=200"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"(event: prepared)" "\n" R"(data: {"targets":[{"subnet":"10.77.0.0/24","interface":"lo","hosts":253}],"skipped":[{"interface":"lo","subnet":"10.78.0.0/16","reason":"too_large","description":"lo (10.78.0.0/16): larger than /24"}],"total_probes":253})"),
              std::string::npos)
        << out;
    // The find came through a network with a local address, so it names its interface.
    EXPECT_NE(out.find(R"(data: {"transport":"network","configured_names":[],"configured_profile":null,"interface":"lo","connection":{"type":"network","host":"10.77.0.5","port":9177}})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("event: completed\ndata: {}\n"), std::string::npos) << out;
}

TEST(DiscoverApi, NoDiscoverableNetworkInANamespace) {
    if (!can_unshare()) GTEST_SKIP() << "network namespaces are not permitted here";
    // With only the /16 left there is nothing to scan, and a network-only request is answered with
    // a plain JSON error instead of an event stream.
    const std::string out = in_namespace({"/api/printers/discover?transport=network"}, true);
    EXPECT_NE(out.find(R"({"error":{"code":"no_discoverable_networks","message":"no directly connected IPv4 network is small enough to scan automatically (at most /24): lo (10.78.0.0/16): larger than /24"}})"
                       "\nstatus=422"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace kestrove::testing
