#pragma once
// A tiny HTTP/1.1 listener on 127.0.0.1 that stands in for the analytics service: it keeps
// every request it receives and answers with a fixed status, or not at all.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace kestrove::testing {

struct CollectedRequest {
    std::string method;
    std::string target;
    std::string content_type;
    std::string body;
};

class UsageCollector {
public:
    enum class Mode { Answer, Silent };

    explicit UsageCollector(int status = 200, Mode mode = Mode::Answer) : status_(status), mode_(mode) {
        fd_ = open_loopback_listener(port_);
        thread_ = std::thread([this] { serve(); });
    }

    ~UsageCollector() {
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }

    UsageCollector(const UsageCollector&) = delete;
    UsageCollector& operator=(const UsageCollector&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/i/v0/e/"; }

    // Waits until `count` requests are in (or the time is up) and returns what has arrived.
    std::vector<CollectedRequest> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
        return requests_;
    }

    std::size_t connections() const { return connections_; }

    // The connections once every one made before the call has been taken in (or the time is up):
    // after the client has ended, this is all it will ever have made.
    std::size_t settled_connections(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        const std::size_t asked = ++settle_asked_;
        cv_.wait_for(lock, timeout, [&] { return settled_ >= asked; });
        return connections_;
    }

private:
    void serve() {
        while (!stop_) {
            const std::size_t asked = [&] { std::lock_guard lock(mutex_); return settle_asked_; }();
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0) continue;
            if (ready == 0) {
                // Nothing waits to be accepted: every connection made before `asked` is counted.
                std::lock_guard lock(mutex_);
                settled_ = asked;
                cv_.notify_all();
                continue;
            }
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            handle(c);
        }
    }

    void handle(int c) {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline && !stop_) {
            if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
                length = header_value_number(data.substr(0, header_end), "content-length");
            }
        }
        if (header_end != std::string::npos) {
            CollectedRequest r;
            std::string head = data.substr(0, header_end);
            auto sp1 = head.find(' ');
            auto sp2 = head.find(' ', sp1 + 1);
            r.method = head.substr(0, sp1);
            r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            r.content_type = header_value(head, "content-type");
            r.body = data.substr(header_end + 4, length);
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
            cv_.notify_all();
        }
        if (mode_ == Mode::Silent) {
            held_.push_back(c);  // never answered, closed at the end of the test
            return;
        }
        std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Length: 2\r\n" +
                             "Connection: close\r\n\r\nok";
        if (status_ == 204) answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
    }

    static std::string lower(std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    static std::string header_value(const std::string& head, const std::string& name) {
        std::string l = lower(head);
        auto at = l.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        auto start = at + 3 + name.size();
        auto end = head.find("\r\n", start);
        std::string v = head.substr(start, end - start);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
    }
    static std::size_t header_value_number(const std::string& head, const std::string& name) {
        std::string v = header_value(head, name);
        return v.empty() ? 0 : std::stoul(v);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    int status_;
    Mode mode_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CollectedRequest> requests_;
    std::vector<int> held_;
    std::size_t settle_asked_ = 0;
    std::size_t settled_ = 0;
};

}  // namespace kestrove::testing
