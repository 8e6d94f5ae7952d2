#pragma once
// A loopback port that refuses every connection for as long as the object lives: bound, never
// listening. Unlike a port merely closed, no connecting socket can be given it as its own port, so
// thousands of connections to it never meet themselves (Windows binds a connecting socket first,
// from the ports a bind to port 0 draws on).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace kestrove::testing {

class RefusingPort {
public:
    RefusingPort() : socket_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
};

}  // namespace kestrove::testing
