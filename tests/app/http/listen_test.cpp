/*
 * Checks how the server gets its listening socket, with real sockets on loopback. Without an
 * address the binder walks a range of ports; with one it tries that endpoint alone, and the
 * address in the error tells the two failures apart. Busy ports are made by holding an acceptor on
 * a port the system chose, so that acceptor has to outlive the bind under test. The last test pins
 * which addresses count as loopback.
 */
#include "app/http/listen.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kestrove {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(BindFirstFreePort, PortInUseMovesOnToTheNext) {
    boost::asio::io_context io;
    // Find two neighbouring free ports, occupy the first.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Stays open through the bind below, which is what keeps the first port busy.
        tcp::acceptor probe(io, tcp::endpoint(make_address("127.0.0.1"), 0));
        const auto first = probe.local_endpoint().port();
        // The next port would be 65536, which wraps to 0 in 16 bits.
        if (first == 65535) continue;
        auto bound = bind_first_free_port_on(io.get_executor(), std::nullopt, first, static_cast<std::uint16_t>(first + 1));
        if (!bound) continue;  // the neighbour was taken too; try elsewhere
        EXPECT_EQ(bound->local_endpoint(), tcp::endpoint(make_address("127.0.0.1"), first + 1));
        return;
    }
    GTEST_SKIP() << "no pair of free neighbouring ports";
}

TEST(BindFirstFreePort, EveryPortInUseNamesNoAddress) {
    boost::asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    const auto port = taken.local_endpoint().port();
    auto bound = bind_first_free_port_on(io.get_executor(), std::nullopt, port, port);
    ASSERT_FALSE(bound);
    EXPECT_FALSE(bound.error().address);
    // A range that runs backwards holds no port to try and fails like a full one.
    auto reversed = bind_first_free_port_on(io.get_executor(), std::nullopt, 9001, 9000);
    ASSERT_FALSE(reversed);
    EXPECT_FALSE(reversed.error().address);
}

TEST(BindFirstFreePort, ExplicitAddressIsTriedOnceAndNamed) {
    boost::asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    const tcp::endpoint busy = taken.local_endpoint();
    // The range plays no part once an address is given: the error names the busy endpoint, not a
    // port from 9000 to 9099.
    auto bound = bind_first_free_port_on(io.get_executor(), busy, 9000, 9099);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().address, busy);
    EXPECT_EQ(bound.error().error, boost::asio::error::address_in_use);
    // Port 0 lets the system choose, so the real port has to be read from the bound acceptor.
    auto any = bind_first_free_port_on(io.get_executor(), tcp::endpoint(make_address("127.0.0.1"), 0), 9000, 9099);
    ASSERT_TRUE(any);
    EXPECT_NE(any->local_endpoint().port(), 0);
}

TEST(Loopback, Addresses) {
    EXPECT_TRUE(is_loopback_address(make_address("127.0.0.1")));
    EXPECT_TRUE(is_loopback_address(make_address("127.255.0.9")));
    EXPECT_TRUE(is_loopback_address(make_address("::1")));
    EXPECT_FALSE(is_loopback_address(make_address("0.0.0.0")));
    EXPECT_FALSE(is_loopback_address(make_address("::")));
    // Loopback is 127/8 or ::1 alone: an IPv4-mapped address is beyond loopback even when it maps 127/8.
    EXPECT_FALSE(is_loopback_address(make_address("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_loopback_address(make_address("::ffff:127.8.9.1")));
    EXPECT_FALSE(is_loopback_address(make_address("::ffff:0.0.0.0")));
    EXPECT_FALSE(is_loopback_address(make_address("::ffff:192.168.1.2")));
    EXPECT_FALSE(is_loopback_address(make_address("::127.0.0.1")));
    EXPECT_FALSE(is_loopback_address(make_address("192.168.1.2")));
}

}  // namespace
}  // namespace kestrove
