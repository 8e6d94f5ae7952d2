#pragma once
// The socket options of a listening socket, which the systems differ on: on Linux SO_REUSEADDR
// lets a restarted server take its port back from connections in TIME_WAIT and never lets two
// listeners share a port; on Windows it would let another program take a port that is in use,
// so there the socket asks for exclusive use instead.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kestrove::platform {

void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The error of binding `endpoint` as the port search reads it: a port that another socket
// holds exclusively is in use (Windows answers "access denied" for it, and for a port that the
// system reserves, which stays "access denied").
boost::system::error_code normalized_bind_error(const boost::asio::ip::tcp::endpoint& endpoint,
                                                const boost::system::error_code& ec);

}  // namespace kestrove::platform
