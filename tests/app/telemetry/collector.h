/*
 * Accepts connections on one background thread, reads each request until its body is complete and
 * stores it for the test thread to collect. A connection passes from accepting through take,
 * handle and read_more to finish, which runs its work once, whether the data, an error or the
 * timer brought it there. The stored requests and the settle counters are shared between the
 * threads under one mutex, and a condition variable wakes the waiting test.
 */
#pragma once
// A tiny HTTP/1.1 listener on 127.0.0.1 that stands in for the analytics service: it keeps
// every request it receives and answers with a fixed status, or not at all.
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace kestrove::testing {

// The content type is empty when the header was absent, and the body may be shorter than announced
// if the peer stopped early.
struct CollectedRequest {
    std::string method;
    std::string target;
    std::string content_type;
    std::string body;
};

class UsageCollector {
public:
    // Silent keeps the connection open without a reply, which lets a test see how a client copes
    // with waiting.
    enum class Mode { Answer, Silent };

    explicit UsageCollector(int status = 200, Mode mode = Mode::Answer) : status_(status), mode_(mode) {
        // The test support's listener is one that no child inherits.
        acceptor_.assign(boost::asio::ip::tcp::v4(), open_loopback_listener(port_));
        // accept_waiting relies on this: with nothing pending, its accept returns an error at once
        // and does not block the I/O thread.
        acceptor_.non_blocking(true);
        // The first accept must be queued before the thread starts, because run() returns as soon
        // as it has no work.
        accept_next();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~UsageCollector() {
        // The pending accept would keep run() going for ever, so the context is stopped before the
        // join. The members are destroyed only after the thread has ended.
        io_.stop();
        thread_.join();
    }

    UsageCollector(const UsageCollector&) = delete;
    UsageCollector& operator=(const UsageCollector&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/i/v0/e/"; }

    // Waits until `count` requests are in (or the time is up) and returns what has arrived.
    std::vector<CollectedRequest> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        // The result is a copy taken under the lock. After a timeout it can hold fewer requests
        // than asked for, so callers have to check its size.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
        return requests_;
    }

    // Counts connections, not requests, so one that never sent a complete header is included.
    std::size_t connections() const { return connections_; }

    // The connections once every one made before the call has been taken in (or the time is up):
    // after the client has ended, this is all it will ever have made.
    std::size_t settled_connections(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // Each call takes a number and waits for its own. If call 1 timed out, its late handler
        // sets `settled_` to 1, which does not satisfy call 2. The handler needs the mutex too,
        // and gets it once the wait below releases it.
        const std::size_t asked = ++settle_asked_;
        boost::asio::post(io_, [this, asked] {
            // Nothing is left waiting to be accepted once this returns.
            accept_waiting();
            std::lock_guard lock(mutex_);
            settled_ = asked;
            cv_.notify_all();
        });
        cv_.wait_for(lock, timeout, [&] { return settled_ >= asked; });
        return connections_;
    }

private:
    using tcp = boost::asio::ip::tcp;

    // Lives as long as a pending handler holds its shared pointer. `header_end` stays npos until
    // the blank line after the headers has come in.
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        tcp::socket socket;
        boost::asio::steady_timer timer;
        std::string data;
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        char buf[4096];
        bool done = false;
    };

    void accept_next() {
        // An error ends the chain; otherwise the next accept is queued only after this connection
        // has been taken in.
        acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket c) {
            if (ec) return;
            take(std::move(c));
            accept_next();
        });
    }

    void accept_waiting() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket c = acceptor_.accept(ec);
            if (ec) return;
            take(std::move(c));
        }
    }

    // Both ways of accepting meet here on the I/O thread, so no connection is counted twice or
    // left unread.
    void take(tcp::socket c) {
        keep_from_children(c.native_handle());
        ++connections_;
        handle(std::make_shared<Connection>(std::move(c)));
    }

    void handle(std::shared_ptr<Connection> c) {
        // The limit covers the whole request, not each read. Cancelling the timer calls the
        // handler with an error, which is why only a clean expiry finishes the connection.
        c->timer.expires_after(std::chrono::seconds(5));
        c->timer.async_wait([this, c](const boost::system::error_code& ec) {
            if (!ec) finish(c);
        });
        read_more(c);
    }

    void read_more(std::shared_ptr<Connection> c) {
        c->socket.async_read_some(boost::asio::buffer(c->buf), [this, c](const boost::system::error_code& ec,
                                                                          std::size_t n) {
            // The timer may have finished the connection while this read was pending, and its
            // socket may have been moved away.
            if (c->done) return;
            if (ec) return finish(c);
            c->data.append(c->buf, n);
            // The blank line can be split between two reads, so all the data so far is searched.
            // Once it is found, the search and the length lookup are not repeated.
            if (c->header_end == std::string::npos &&
                (c->header_end = c->data.find("\r\n\r\n")) != std::string::npos) {
                c->length = header_value_number(c->data.substr(0, c->header_end), "content-length");
            }
            // The 4 is the blank line's own length. With headers of 100 bytes and a body of 20,
            // the request is complete at 124 bytes.
            if (c->header_end != std::string::npos && c->data.size() >= c->header_end + 4 + c->length)
                return finish(c);
            read_more(c);
        });
    }

    // Keeps what came (the whole request, or what arrived before the peer closed or the time was
    // up) and answers it.
    void finish(const std::shared_ptr<Connection>& c) {
        if (c->done) return;
        c->done = true;
        c->timer.cancel();
        const std::string& data = c->data;
        const std::size_t header_end = c->header_end;
        // Without a complete header nothing is stored, but the peer is still treated according to
        // the mode.
        if (header_end != std::string::npos) {
            CollectedRequest r;
            std::string head = data.substr(0, header_end);
            auto sp1 = head.find(' ');
            auto sp2 = head.find(' ', sp1 + 1);
            r.method = head.substr(0, sp1);
            r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            r.content_type = header_value(head, "content-type");
            r.body = data.substr(header_end + 4, c->length);
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
            cv_.notify_all();
        }
        if (mode_ == Mode::Silent) {
            held_.push_back(std::move(c->socket));  // never answered, closed at the end of the test
            return;
        }
        // The text is shared with the write handler because the buffer only refers to it and must
        // stay valid until the write is done.
        auto answer = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status_) +
                                                    " Status\r\nContent-Length: 2\r\n" +
                                                    "Connection: close\r\n\r\nok");
        // A 204 response may not carry a body, so it needs a text of its own.
        if (status_ == 204) *answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        boost::asio::async_write(c->socket, boost::asio::buffer(*answer),
                                 [c, answer](const boost::system::error_code&, std::size_t) {
                                     boost::system::error_code ignored;
                                     c->socket.close(ignored);
                                 });
    }

    static std::string lower(std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    // Looks in a lower-case copy but cuts the value from the original, so its case survives; both
    // have the same length, so positions agree. `name` must be given in lower case. The line break
    // in front keeps it from matching the end of a longer header name.
    static std::string header_value(const std::string& head, const std::string& name) {
        std::string l = lower(head);
        auto at = l.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        // The 3 covers the line break and the colon. For "content-length", with 14 letters, the
        // value starts 17 characters after the match.
        auto start = at + 3 + name.size();
        // The last header has no line break after it here; the search then gives npos and substr
        // stops at the end of the text.
        auto end = head.find("\r\n", start);
        std::string v = head.substr(start, end - start);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
    }
    static std::size_t header_value_number(const std::string& head, const std::string& name) {
        std::string v = header_value(head, name);
        // A missing length counts as no body, so such a request is complete at its blank line.
        return v.empty() ? 0 : std::stoul(v);
    }

    // Declared before the acceptor and the held sockets, which use it and so must be destroyed
    // first.
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    int status_;
    Mode mode_;
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CollectedRequest> requests_;
    std::vector<tcp::socket> held_;  // touched on the I/O thread only
    std::size_t settle_asked_ = 0;
    std::size_t settled_ = 0;
    std::thread thread_;
};

}  // namespace kestrove::testing
