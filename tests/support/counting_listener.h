#pragma once
// A loopback TCP listener that counts the connections it accepts: it closes them at once, or,
// as a printer that takes everything, reads each to its end and counts the bytes.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kestrove::testing {

class CountingListener {
public:
    enum class Bytes { Ignored, Read };

    explicit CountingListener(Bytes bytes = Bytes::Ignored)
        : bytes_(bytes), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~CountingListener() {
        io_.stop();
        thread_.join();
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int accepted() const { return accepted_; }
    // The bytes read from every connection so far (with Bytes::Read).
    std::uint64_t received() const { return received_; }

private:
    struct Connection {
        boost::asio::ip::tcp::socket socket;
        std::array<char, 65536> buffer{};
    };
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            ++accepted_;
            if (bytes_ == Bytes::Read) read(std::make_shared<Connection>(Connection{std::move(socket)}));
            accept();
        });
    }
    void read(std::shared_ptr<Connection> c) {
        c->socket.async_read_some(boost::asio::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
            received_ += n;
            if (!ec) read(c);
        });
    }
    const Bytes bytes_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<int> accepted_{0};
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

}  // namespace kestrove::testing
