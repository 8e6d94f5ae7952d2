#pragma once
// Loopback listeners for discovery tests: one that accepts connections (a printer), one whose
// accept queue is full so that connection attempts hang until the probe's time-out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrove::testing {

inline int bind_listener(const std::string& address, std::uint16_t port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::uint16_t bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A listener the kernel completes connections for (nothing is accepted or read).
class LoopbackListener {
public:
    explicit LoopbackListener(const std::string& address, std::uint16_t port = 0) {
        fd_ = bind_listener(address, port, SOMAXCONN);
        if (fd_ < 0) throw std::runtime_error("cannot listen on " + address);
        port_ = bound_port(fd_);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A listener with a full accept queue: further connection attempts get no answer.
class SilentListener {
public:
    SilentListener(const std::string& address, std::uint16_t port) {
        fd_ = bind_listener(address, port, 0);
        if (fd_ < 0) throw std::runtime_error("cannot listen on " + address);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers_.push_back(c);
        }
        ::usleep(100 * 1000);
    }
    ~SilentListener() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

private:
    int fd_ = -1;
    std::vector<int> fillers_;
};

}  // namespace kestrove::testing
