#pragma once
// Requests of the blocking-file tests of `kestrove serve`'s printer routes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

namespace kestrove::testing {

// More requests than the server has worker threads (one per processor).
inline int request_count() { return std::max(20, static_cast<int>(std::thread::hardware_concurrency()) + 5); }

inline std::string add_request(std::uint16_t port, int n) {
    const std::string body = R"({"name":"p)" + std::to_string(n) +
                             R"(","connection":{"type":"network","host":"127.0.0.1","port":9100}})";
    return "POST /api/printers/add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kestrove::testing
