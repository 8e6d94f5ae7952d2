#pragma once
// Requests of the blocking-file tests of `kestrove serve`'s printer routes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"

namespace kestrove::testing {

// More requests than the server has worker threads (one per processor).
inline int request_count() { return std::max(20, static_cast<int>(std::thread::hardware_concurrency()) + 5); }

inline std::string add_request(std::uint16_t port, int n) {
    const std::string body = R"({"name":"p)" + std::to_string(n) +
                             R"(","connection":{"type":"network","host":"127.0.0.1","port":9100}})";
    return "POST /api/printers/add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// request_count() adds, each on a connection of its own, sent and left waiting for their answers.
inline std::vector<std::unique_ptr<RawConnection>> send_adds(std::uint16_t port) {
    std::vector<std::unique_ptr<RawConnection>> adds;
    for (int i = 0; i < request_count(); ++i) {
        adds.push_back(std::make_unique<RawConnection>(port));
        adds.back()->send(add_request(port, i));
    }
    return adds;
}

}  // namespace kestrove::testing
