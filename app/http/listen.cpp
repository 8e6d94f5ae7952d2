/*
 * Opens listening TCP sockets, either on one requested address or on the first free loopback port
 * of a range. Both ways go through listen_on, which returns a ready acceptor or the error of the
 * first step that failed. The coroutine form only supplies its own executor to the plain function.
 */
#include "app/http/listen.h"

#include "app/platform/listen_socket.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Opens, binds and listens, with the system's options for a listener that no other may share.
Result<tcp::acceptor, boost::system::error_code> listen_on(const asio::any_io_executor& executor,
                                                           const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(executor);
    // One error code runs through the steps, and each step is skipped once it is set. On failure
    // the acceptor's destructor closes the socket.
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Options go between open and bind, since they affect how the address is claimed.
    if (!ec) platform::set_listening_options(acceptor, ec);
    // An IPv6 listener serves IPv6 only, but an IPv4-mapped address can be bound only by a
    // socket that takes IPv4 too.
    if (!ec && endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(!endpoint.address().to_v6().is_v4_mapped()), ec);
    if (!ec) {
        acceptor.bind(endpoint, ec);
        // The port search compares this error with address_in_use, so it is normalized before it
        // is returned.
        ec = platform::normalized_bind_error(endpoint, ec);
    }
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Unexpected(ec);
    return acceptor;
}

}  // namespace

Result<tcp::acceptor, PortBindError> bind_first_free_port_on(const asio::any_io_executor& executor,
                                                             std::optional<tcp::endpoint> requested,
                                                             std::uint16_t first_port, std::uint16_t last_port) {
    if (requested) {
        auto bound = listen_on(executor, *requested);
        if (!bound) return Unexpected(PortBindError{*requested, bound.error()});
        return std::move(*bound);
    }
    const auto loopback = asio::ip::address_v4::loopback();
    // The counter is wider than a port: with a last port of 65535, a 16-bit one would wrap to 0
    // and never end the loop.
    for (std::uint32_t port = first_port; port <= last_port; ++port) {
        const tcp::endpoint endpoint(loopback, static_cast<std::uint16_t>(port));
        auto bound = listen_on(executor, endpoint);
        if (bound) return std::move(*bound);
        if (bound.error() != asio::error::address_in_use) return Unexpected(PortBindError{endpoint, bound.error()});
    }
    // An empty range also ends here, reporting address_in_use although no port was tried.
    return Unexpected(PortBindError{std::nullopt, asio::error::address_in_use});
}

asio::awaitable<Result<tcp::acceptor, PortBindError>> bind_first_free_port(std::optional<tcp::endpoint> requested,
                                                                          std::uint16_t first_port,
                                                                          std::uint16_t last_port) {
    auto executor = co_await asio::this_coro::executor;
    co_return bind_first_free_port_on(executor, requested, first_port, last_port);
}

bool is_loopback_address(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    const auto v6 = address.to_v6();
    return v6 == asio::ip::address_v6::loopback();
}

}  // namespace kestrove
