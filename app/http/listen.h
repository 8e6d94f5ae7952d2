#pragma once
// Binding the listeners of `serve`: an explicit address once, or the first free port of a
// range on 127.0.0.1.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>

#include "render/result.h"

namespace kestrove {

// Why no listener was bound: `address` names the address that failed, and is absent when every
// port of the range was in use.
struct PortBindError {
    std::optional<boost::asio::ip::tcp::endpoint> address;
    boost::system::error_code error;
};

// With `requested`, binds and listens on that address once. Without, tries 127.0.0.1 on each
// port from `first_port` to `last_port` in ascending order: only "address in use" moves on to
// the next port; any other failure ends the search naming that port. A first port above the
// last tries nothing.
boost::asio::awaitable<Result<boost::asio::ip::tcp::acceptor, PortBindError>> bind_first_free_port(
    std::optional<boost::asio::ip::tcp::endpoint> requested, std::uint16_t first_port, std::uint16_t last_port);

// The same, as a plain call on `executor`.
Result<boost::asio::ip::tcp::acceptor, PortBindError> bind_first_free_port_on(
    const boost::asio::any_io_executor& executor, std::optional<boost::asio::ip::tcp::endpoint> requested,
    std::uint16_t first_port, std::uint16_t last_port);

// Loopback: IPv4 127.0.0.0/8, exactly ::1, or an IPv4-mapped address of 127.0.0.0/8 (which
// takes only what its IPv4 address takes).
bool is_loopback_address(const boost::asio::ip::address& address);

}  // namespace kestrove
