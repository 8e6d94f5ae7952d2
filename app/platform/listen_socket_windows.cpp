#include "app/platform/listen_socket.h"

#include <winsock2.h>

#include <boost/asio/error.hpp>

namespace kestrove::platform {

void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
}

boost::system::error_code normalized_bind_error(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::access_denied) return boost::asio::error::address_in_use;
    return ec;
}

}  // namespace kestrove::platform
