#pragma once
// A loopback HTTP/1.1 listener for client tests (the analytics service, an HTTPS client's
// peer): it keeps each request it receives and writes one fixed answer, or none at all.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/io_thread.h"
#include "tests/support/process.h"

namespace kestrove::testing {

struct ReceivedRequest {
    std::string head;  // request line and headers, header names in lower case
    std::string body;

    std::string method() const { return head.substr(0, head.find(' ')); }
    std::string target() const {
        const auto start = head.find(' ') + 1;
        return head.substr(start, head.find(' ', start) - start);
    }
};

// A whole answer with `status`, the `extra` header lines and a two-byte body (none for 204).
inline std::string http_answer(int status, std::string extra = "") {
    if (status == 204) return "HTTP/1.1 204 No Content\r\n" + extra + "Connection: close\r\n\r\n";
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extra +
           "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

// On 127.0.0.1 with a free port, on sockets no child inherits. An answered connection is closed
// once the answer is written (it says so); an unanswered one (empty answer) is held open until
// the listener is destroyed.
class LoopbackHttpListener {
public:
    explicit LoopbackHttpListener(std::string answer) : answer_(std::move(answer)) {
        acceptor_.assign(boost::asio::ip::tcp::v4(), open_loopback_listener(port_));
        acceptor_.non_blocking(true);
        accept();
        thread_.start();
    }

    std::string url(std::string_view target = "/i/v0/e/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    std::vector<ReceivedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until `count` requests are in, or `timeout` has passed, and gives what is in.
    std::vector<ReceivedRequest> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
        return requests_;
    }
    int connections() const { return connections_; }
    // Unanswered requests whose client has since closed its connection (given up waiting).
    int abandoned() const { return abandoned_; }

    // The connections once every one made before the call has been taken in (or the time is up):
    // after the client has ended, this is all it will ever have made.
    int settled_connections(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        const std::size_t asked = ++settle_asked_;
        boost::asio::post(io_, [this, asked] {
            // Nothing is left waiting to be accepted once this returns.
            for (;;) {
                boost::system::error_code ec;
                boost::asio::ip::tcp::socket socket = acceptor_.accept(ec);
                if (ec) break;
                take(std::move(socket));
            }
            std::lock_guard lock(mutex_);
            settled_ = asked;
            arrived_.notify_all();
        });
        arrived_.wait_for(lock, timeout, [&] { return settled_ >= asked; });
        return connections_;
    }

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        std::string data;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            take(std::move(socket));
            accept();
        });
    }

    void take(boost::asio::ip::tcp::socket socket) {
        keep_from_children(socket.native_handle());
        ++connections_;
        auto c = std::make_shared<Connection>(std::move(socket));
        held_.push_back(c);
        read_head(c);
    }

    void read_head(const std::shared_ptr<Connection>& c) {
        boost::asio::async_read_until(c->socket, boost::asio::dynamic_buffer(c->data), "\r\n\r\n",
                                      [this, c](boost::system::error_code ec, std::size_t end) {
                                          if (ec) return;
                                          ReceivedRequest r;
                                          r.head = lower_names(c->data.substr(0, end));
                                          c->data.erase(0, end);
                                          read_body(c, std::move(r));
                                      });
    }

    void read_body(const std::shared_ptr<Connection>& c, ReceivedRequest r) {
        const std::size_t length = content_length(r.head);
        if (c->data.size() >= length) {
            r.body = c->data.substr(0, length);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(r));
            }
            arrived_.notify_all();
            if (!answer_.empty()) {
                boost::asio::async_write(c->socket, boost::asio::buffer(answer_), [c](auto, auto) {
                    boost::system::error_code ignored;
                    c->socket.close(ignored);
                });
            } else {
                // Unanswered: the client's end of the connection is all that can come next.
                c->data.resize(1);
                c->socket.async_read_some(boost::asio::buffer(c->data), [this, c](boost::system::error_code ec, std::size_t) {
                    if (ec) ++abandoned_;
                });
            }
            return;
        }
        boost::asio::async_read(c->socket, boost::asio::dynamic_buffer(c->data),
                                boost::asio::transfer_exactly(length - c->data.size()),
                                [this, c, r = std::move(r)](boost::system::error_code ec, std::size_t) mutable {
                                    if (!ec) read_body(c, std::move(r));
                                });
    }

    static std::string lower_names(std::string head) {
        bool name = false;
        for (char& ch : head) {
            if (ch == '\n') name = true;
            else if (ch == ':') name = false;
            else if (name && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return head;
    }
    static std::size_t content_length(const std::string& head) {
        const auto at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }

    std::string answer_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<Connection>> held_;  // touched by the io thread only
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::atomic<int> connections_{0};
    std::atomic<int> abandoned_{0};
    std::size_t settle_asked_ = 0;
    std::size_t settled_ = 0;
    IoThread thread_{io_};
};

// The value of header `name` (lower case) in a kept head, or "(none)".
inline std::string header_value(const std::string& head, const std::string& name) {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace kestrove::testing
