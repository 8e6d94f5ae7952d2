/*
 * Sets SO_REUSEADDR on the acceptor through Asio and hands a bind error back exactly as it came,
 * whatever the endpoint.
 */
#include "app/platform/listen_socket.h"

namespace kestrove::platform {

void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

boost::system::error_code normalized_bind_error(const boost::asio::ip::tcp::endpoint&,
                                                const boost::system::error_code& ec) {
    return ec;
}

}  // namespace kestrove::platform
