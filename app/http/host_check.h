#pragma once
// Which Host header values the server answers, so that DNS rebinding cannot reach the API: while
// it listens on loopback only, localhost, 127.0.0.1, [::1] and the bound address, each with the
// bound port; beyond loopback, IP literals, localhost and this machine's own host names.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::web {

class HostCheck {
public:
    // For a server listening on `local`; beyond loopback this machine's names are read here, once.
    explicit HostCheck(const boost::asio::ip::tcp::endpoint& local);

    // Whether a request whose Host header is `host` (empty when it has none) is served.
    bool serves(std::string_view host) const;

private:
    std::uint16_t port_;
    std::vector<std::string> hosts_;      // loopback only: the values served
    std::vector<std::string> own_names_;  // beyond loopback: this machine's names
};

}  // namespace kestrove::web
