#pragma once
// A raw TCP listener on 127.0.0.1 for black-box tests, standing in for printers and hosts: it
// counts the connections it accepts and does one thing with their bytes (`Bytes`).
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/io_thread.h"
#include "tests/support/process.h"

namespace kestrove::testing {

class CountingListener {
public:
    enum class Bytes {
        Ignored,  // each connection is closed at once
        Read,     // each is read to its end, side by side, and its bytes counted
        Kept,     // a printer: one connection after the other, each read to its end and kept as a job
        Unread,   // each is held open and never read
    };

    // A positive `receive_buffer` is set on the listener and passes to the connections it accepts.
    explicit CountingListener(Bytes bytes = Bytes::Ignored, int receive_buffer = 0) : bytes_(bytes) {
        // The support's listener is one that no child inherits; its accept queue is made as long
        // as the system allows, so that hundreds of connections at once all get in.
        acceptor_.assign(boost::asio::ip::tcp::v4(), open_loopback_listener(port_, receive_buffer));
        acceptor_.listen(boost::asio::socket_base::max_listen_connections);
        accept();
        thread_.start();
    }

    std::uint16_t port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }
    // The bytes read from every connection so far (Read and Kept).
    std::uint64_t received() const { return received_; }
    // The bytes of the job being read now (Kept).
    std::size_t bytes_so_far() {
        std::lock_guard lock(mutex_);
        return current_.size();
    }
    // Waits until `count` jobs have ended (peer closed) and gives their bytes (Kept).
    std::vector<std::string> jobs(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex_);
                if (done_.size() >= count) return done_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    struct Connection {
        explicit Connection(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        std::array<char, 65536> buffer{};
    };

    void accept() {
        auto c = std::make_shared<Connection>(io_);
        acceptor_.async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
            if (ec) return;
            ++accepted_;
            switch (bytes_) {
            case Bytes::Ignored:
                break;
            case Bytes::Read:
                read(c);
                break;
            case Bytes::Kept:
                return keep(c);  // the next connection is taken once this one has ended
            case Bytes::Unread:
                held_.push_back(c);
                break;
            }
            accept();
        });
    }
    void read(std::shared_ptr<Connection> c) {
        c->socket.async_read_some(boost::asio::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
            received_ += n;
            if (!ec) read(c);
        });
    }
    void keep(std::shared_ptr<Connection> c) {
        c->socket.async_read_some(boost::asio::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
            received_ += n;
            {
                std::lock_guard lock(mutex_);
                current_.append(c->buffer.data(), n);
            }
            if (!ec) return keep(c);
            boost::system::error_code ignored;
            c->socket.close(ignored);
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(current_));
                current_.clear();
            }
            accept();
        });
    }

    const Bytes bytes_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<std::uint64_t> received_{0};
    std::list<std::shared_ptr<Connection>> held_;  // touched by the io thread only
    std::mutex mutex_;
    std::string current_;
    std::vector<std::string> done_;
    IoThread thread_{io_};
};

// The lines `print` writes for a network printer before anything else.
inline std::string network_lines(const CountingListener& printer) {
    return "Transport: network\nNetwork target: " + printer.target() + "\n";
}

}  // namespace kestrove::testing
