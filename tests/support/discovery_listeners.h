#pragma once
// Loopback listeners for discovery tests: one that accepts connections (a printer), one whose
// accept queue is full so that connection attempts hang until the probe's time-out.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrove::testing {

using boost::asio::ip::tcp;

// A listening socket on `address`:`port` (0: a free port) with the given accept queue.
inline void bind_listener(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port, int backlog) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(boost::asio::ip::make_address(address, ec), port);
    if (!ec) acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(backlog, ec);
    if (ec) throw std::runtime_error("cannot listen on " + address);
}

// A listener the kernel completes connections for (nothing is accepted or read).
class LoopbackListener {
public:
    explicit LoopbackListener(const std::string& address, std::uint16_t port = 0) {
        bind_listener(acceptor_, address, port, boost::asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
};

// A listener with a full accept queue: further connection attempts get no answer. (That is the
// behaviour of Linux, which Wine's sockets are; Windows itself refuses them instead.)
class SilentListener {
public:
    SilentListener(const std::string& address, std::uint16_t port) {
        bind_listener(acceptor_, address, port, 0);
        const tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
        for (int i = 0; i < 3; ++i) {
            // Started at once and never waited for (a blocking connect would hang right here).
            fillers_.emplace_back(io_).async_connect(endpoint, [](const boost::system::error_code&) {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

private:
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::list<tcp::socket> fillers_;
};

// A scan that cannot end by itself soon: one host in the subnet never answers.
struct SlowScan {
    LoopbackListener printer{"127.0.0.5"};
    SilentListener silent{"127.0.0.6", printer.port()};
    // The discover command of that subnet, with its probes waiting 30 s.
    std::vector<std::string> args() const {
        return {"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30",
                "--port", std::to_string(printer.port()), "--timeout", "30000"};
    }
};

}  // namespace kestrove::testing
