#pragma once
// A loopback HTTP/1.1 listener for client tests: it keeps each request it receives and
// writes one fixed answer, or none at all.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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
#include <thread>
#include <vector>

namespace kestrove::testing {

struct ReceivedRequest {
    std::string head;  // request line and headers, header names in lower case
    std::string body;
};

// On 127.0.0.1 with a free port. Each connection is held open until the listener is
// destroyed; an empty answer leaves the request unanswered.
class LoopbackHttpListener {
public:
    explicit LoopbackHttpListener(std::string answer) : answer_(std::move(answer)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LoopbackHttpListener() {
        io_.stop();
        thread_.join();
    }
    LoopbackHttpListener(const LoopbackHttpListener&) = delete;
    LoopbackHttpListener& operator=(const LoopbackHttpListener&) = delete;

    std::string url(std::string_view target = "/i/v0/e/") const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(target);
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

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        std::string data;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            ++connections_;
            auto c = std::make_shared<Connection>(std::move(socket));
            held_.push_back(c);
            read_head(c);
            accept();
        });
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
                boost::asio::async_write(c->socket, boost::asio::buffer(answer_), [c](auto, auto) {});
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
    boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::vector<std::shared_ptr<Connection>> held_;  // touched by the io thread only
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A whole answer with `status`, the `extra` header lines and a two-byte body.
inline std::string http_answer(int status, std::string extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extra +
           "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

// The value of header `name` (lower case) in a kept head, or "(none)".
inline std::string header_value(const std::string& head, const std::string& name) {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace kestrove::testing
