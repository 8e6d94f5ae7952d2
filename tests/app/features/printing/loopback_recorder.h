#pragma once
// A raw TCP printer on 127.0.0.1 for black-box print tests: accepts connections one after the
// other and keeps every byte of each. With `read` false it accepts and never reads.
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

#include "tests/support/process.h"

namespace kestrove::testing {

class Recorder {
public:
    explicit Recorder(bool read = true, int receive_buffer = 0) : read_(read) {
        std::uint16_t port = 0;
        // The helper's listener is one no child inherits; a receive buffer set on it passes to
        // the connections it accepts.
        acceptor_.assign(boost::asio::ip::tcp::v4(), open_loopback_listener(port, receive_buffer));
        port_ = port;
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Recorder() {
        io_.stop();
        thread_.join();
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::uint16_t port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits until `count` connections have ended (peer closed) and answers their bytes.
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
    std::size_t accepted() const { return accepted_; }
    std::size_t bytes_so_far() {
        std::lock_guard lock(mutex_);
        return current_.size();
    }

private:
    struct Connection {
        explicit Connection(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        std::array<char, 65536> buffer{};
    };
    // The next connection is taken only once the one before has ended.
    void accept() {
        auto& c = open_.emplace_back(std::make_unique<Connection>(io_));
        acceptor_.async_accept(c->socket, [this, &c](const boost::system::error_code& ec) {
            if (ec) return;
            ++accepted_;
            if (read_) read(*c);
            else accept();
        });
    }
    void read(Connection& c) {
        c.socket.async_read_some(boost::asio::buffer(c.buffer), [this, &c](const boost::system::error_code& ec, std::size_t n) {
            {
                std::lock_guard lock(mutex_);
                current_.append(c.buffer.data(), n);
            }
            if (!ec) return read(c);
            boost::system::error_code ignored;
            c.socket.close(ignored);
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(current_));
                current_.clear();
            }
            accept();
        });
    }

    const bool read_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::list<std::unique_ptr<Connection>> open_;
    std::mutex mutex_;
    std::string current_;
    std::vector<std::string> done_;
    std::thread thread_;
};

inline std::string network_lines(const Recorder& r) {
    return "Transport: network\nNetwork target: " + r.target() + "\n";
}

}  // namespace kestrove::testing
