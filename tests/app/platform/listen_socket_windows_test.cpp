// The refused bind on Windows: "access denied" is a port in use only where the machine's TCP
// table shows a socket bound to it; a reserved port (which Wine cannot make) stays refused.
#include "app/platform/listen_socket.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

#include "app/platform/listen_socket_windows.h"

namespace kestrove::platform {
namespace {

namespace ip = boost::asio::ip;
using ip::make_address;

TEST(WindowsListenSocket, TableHoldsAPortOnItsAddressOrTheWildcard) {
    const std::vector<TcpTableEntry> table = {
        {make_address("127.0.0.1"), 9000},
        {make_address("0.0.0.0"), 9100},
        {make_address("127.0.0.2"), 9001},
        {make_address("::1"), 9002},
        {make_address("::"), 9003},
    };
    struct Case {
        const char* address;
        std::uint16_t port;
        bool held;
    } const cases[] = {
        {"127.0.0.1", 9000, true},   // the same address
        {"127.0.0.1", 9100, true},   // a listener on every address
        {"127.0.0.5", 9100, true},
        {"127.0.0.1", 9001, false},  // another loopback address
        {"0.0.0.0", 9001, true},     // the wildcard wants every address
        {"127.0.0.1", 9002, false},  // another family
        {"127.0.0.1", 9003, false},
        {"::1", 9002, true},
        {"::1", 9003, true},
        {"::1", 9000, false},
        {"127.0.0.1", 9004, false},  // nobody: a reserved port, refused by the system
    };
    for (const auto& c : cases)
        EXPECT_EQ(tcp_table_holds(table, ip::tcp::endpoint(make_address(c.address), c.port)), c.held)
            << c.address << ":" << c.port;
}

TEST(WindowsListenSocket, MachineTableShowsAListenerOfThisProcess) {
    boost::asio::io_context io;
    ip::tcp::acceptor listener(io, ip::tcp::endpoint(make_address("127.0.0.1"), 0));
    const ip::tcp::endpoint bound = listener.local_endpoint();
    const auto table = machine_tcp_table();
    ASSERT_TRUE(table);
    EXPECT_TRUE(tcp_table_holds(*table, bound));

    // Held: the refusal is "in use", and the port search moves on.
    EXPECT_EQ(normalized_bind_error(bound, boost::asio::error::access_denied), boost::asio::error::address_in_use);
    listener.close();
    // Nobody holds it now: the same refusal is the system's, and is reported as it is.
    const auto now = machine_tcp_table();
    ASSERT_TRUE(now);
    if (tcp_table_holds(*now, bound)) GTEST_SKIP() << "the closed port is still in the table";
    EXPECT_EQ(normalized_bind_error(bound, boost::asio::error::access_denied), boost::asio::error::access_denied);
    // Other errors pass unchanged.
    EXPECT_EQ(normalized_bind_error(bound, boost::asio::error::connection_refused),
              boost::asio::error::connection_refused);
}

}  // namespace
}  // namespace kestrove::platform
