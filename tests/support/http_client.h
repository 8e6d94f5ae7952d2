#pragma once
// A small blocking HTTP/1.1 and raw TCP client for tests, on Beast. Every read is bounded by a
// time-out so that a test fails instead of hanging.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <stdexcept>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"

namespace kestrove::testing {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

// SO_RCVTIMEO in the form each system takes: a timeval on POSIX, milliseconds on Windows.
class ReceiveTimeout {
public:
    explicit ReceiveTimeout(std::chrono::milliseconds timeout) {
#ifdef _WIN32
        value_ = static_cast<unsigned long>(timeout.count());
#else
        value_.tv_sec = static_cast<long>(timeout.count() / 1000);
        value_.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
#endif
    }
    template <class Protocol> int level(const Protocol&) const { return SOL_SOCKET; }
    template <class Protocol> int name(const Protocol&) const { return SO_RCVTIMEO; }
    template <class Protocol> const void* data(const Protocol&) const { return &value_; }
    template <class Protocol> std::size_t size(const Protocol&) const { return sizeof value_; }

private:
#ifdef _WIN32
    unsigned long value_ = 0;
#else
    timeval value_{};
#endif
};

inline void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
    boost::system::error_code ignored;
    socket.set_option(ReceiveTimeout(timeout), ignored);
}

// One read of what arrives within `timeout`: some bytes, none (the time-out), or the peer's close.
struct ReadSome {
    std::size_t bytes = 0;
    bool closed = false;
    boost::system::error_code error;  // a failure other than the close
};

inline ReadSome read_some_for(boost::asio::io_context& io, tcp::socket& socket, char* data, std::size_t size,
                              std::chrono::milliseconds timeout) {
    ReadSome result;
    bool done = false;
    socket.async_read_some(boost::asio::buffer(data, size), [&](const boost::system::error_code& ec, std::size_t n) {
        result.error = ec;
        result.bytes = n;
        done = true;
    });
    io.restart();
    io.run_for(timeout);
    if (!done) {
        boost::system::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
    }
    if (result.error == boost::asio::error::operation_aborted) result.error = {};
    if (result.error == boost::asio::error::eof) {
        result.error = {};
        result.closed = true;
    }
    return result;
}

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

inline HttpResult http_request(std::uint16_t port, http::verb method, const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {},
                               const std::string& body = "", const std::string& host = "") {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    if (!body.empty() || method == http::verb::post) request.prepare_payload();
    request.keep_alive(false);
    // A server that refuses a body answers and closes before it has all been sent: the upload
    // then fails (EPIPE, ECONNRESET), and the answer, already sent, is what there is to read.
    boost::system::error_code write_error;
    http::write(socket, request, write_error);
    if (write_error && write_error != boost::asio::error::broken_pipe &&
        write_error != boost::asio::error::connection_reset)
        throw boost::system::system_error(write_error, "sending the HTTP request");
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == http::verb::head) parser.skip(true);
    // Reads in slices with a time-out each, which Asio's own blocking reads do not have. The
    // deadline only keeps a server that never answers from hanging the test: fifty 8 MiB
    // uploads at once under Wine, beside a busy suite, take longer than 10 seconds.
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!parser.is_done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("HTTP answer timed out");
        char data[65536];
        const ReadSome got = read_some_for(io, socket, data, sizeof data, std::chrono::milliseconds(200));
        if (got.closed) {
            if (!parser.got_some()) throw std::runtime_error("connection closed without an answer");
            boost::system::error_code ec;
            parser.put_eof(ec);
            if (ec || !parser.is_done()) throw std::runtime_error("connection closed before the answer ended");
            break;
        }
        // A reset after a refused upload: what had arrived before it was read above.
        if (got.error) throw std::runtime_error("connection failed before the answer ended: " + got.error.message());
        if (got.bytes == 0) continue;  // time-out slice
        pending.append(data, got.bytes);
        for (;;) {
            boost::system::error_code ec;
            const auto used = parser.put(boost::asio::buffer(pending), ec);
            pending.erase(0, used);
            if (ec == http::error::need_more) break;
            if (ec) throw std::runtime_error("bad HTTP answer: " + ec.message());
            if (parser.is_done() || used == 0) break;
        }
    }
    auto& response = parser.get();
    HttpResult result;
    result.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[name] = std::string(field.value());
    }
    result.body = response.body();
    return result;
}

inline HttpResult http_get(std::uint16_t port, const std::string& target) {
    return http_request(port, http::verb::get, target);
}

// An open connection whose raw bytes the test reads, for event streams.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    }
    void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
    // Reads until `needle` appears after `from` in what was received; false on time-out or close.
    bool read_until(const std::string& needle, std::chrono::milliseconds timeout, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // One read is always tried, so a time-out of 0 takes what has already arrived.
        while (received_.find(needle, from) == std::string::npos) {
            if (closed_) return false;
            read_some();
            if (received_.find(needle, from) == std::string::npos && std::chrono::steady_clock::now() > deadline)
                return false;
        }
        return true;
    }
    // Reads until the peer closes; false on time-out.
    bool read_until_closed(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some();
        }
        return true;
    }
    const std::string& received() const { return received_; }
    void close() {
        boost::system::error_code ec;
        socket_.close(ec);
    }
    // Leaves at once with a reset (SO_LINGER of zero), as a client that is gone does; a plain
    // close() is only a half-close on the wire until the peer writes.
    void reset() {
        boost::system::error_code ec;
        socket_.set_option(boost::asio::socket_base::linger(true, 0), ec);
        socket_.close(ec);
    }
    // Ends the sending direction only; the peer's answers still arrive.
    void shutdown_send() {
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
    }

private:
    void read_some() {
        char data[4096];
        const ReadSome got = read_some_for(io_, socket_, data, sizeof data, std::chrono::milliseconds(200));
        if (got.closed || got.error) closed_ = true;
        received_.append(data, got.bytes);
    }
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::string received_;
    bool closed_ = false;
};

// Sends `bytes` to a raw TCP port and closes (the virtual IP printer's client).
inline void send_and_close(std::uint16_t port, const std::string& bytes) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    boost::asio::write(socket, boost::asio::buffer(bytes));
    socket.shutdown(tcp::socket::shutdown_send);
    socket.close();
}

}  // namespace kestrove::testing
