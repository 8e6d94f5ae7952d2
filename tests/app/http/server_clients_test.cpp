// Clients that frame, end or overrun their requests in every way HTTP/1.1 allows or forbids,
// against the real `kestrove serve` on loopback: raw sockets, so that each byte and each
// direction of the connection is the test's to choose.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/host_name.hpp>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/counting_listener.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPrintLimit = 8 * 1024 * 1024;
constexpr std::size_t kDefaultLimit = 2 * 1024 * 1024;

std::string error_body(const std::string& code, const std::string& message) {
    return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// `size` bytes of body in chunks of `chunk` bytes (the last one shorter), then the last chunk.
std::string chunked(std::size_t size, std::size_t chunk, char byte = '\x1b') {
    std::string out;
    char hex[32];
    for (std::size_t left = size; left > 0;) {
        const auto n = std::min(chunk, left);
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        out += hex;
        out.append(n, byte);
        out += "\r\n";
        left -= n;
    }
    return out + "0\r\n\r\n";
}

std::string head(const std::string& method, const std::string& target, std::uint16_t port, const std::string& fields) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + fields + "\r\n";
}

// The answers of one connection after the test has sent `request` whole (and half-closed it
// when asked): each status in order, and whether the server closed the connection.
struct Answers {
    std::vector<int> statuses;
    std::string bytes;
    bool closed = false;
};

Answers send_and_read(std::uint16_t port, const std::string& request, bool half_close = false) {
    RawConnection connection(port);
    connection.send(request);
    if (half_close) connection.shutdown_send();
    Answers a;
    a.closed = connection.read_until_closed(60s);
    a.bytes = connection.received();
    static const std::regex status_line(R"(HTTP/1\.1 (\d{3}) )");
    for (std::sregex_iterator it(a.bytes.begin(), a.bytes.end(), status_line), end; it != end; ++it)
        a.statuses.push_back(std::stoi((*it)[1]));
    return a;
}

// The body of the last answer on a connection.
std::string last_body(const Answers& a) {
    const auto at = a.bytes.rfind("\r\n\r\n");
    return at == std::string::npos ? std::string() : a.bytes.substr(at + 4);
}

std::string printer_inventory(const TempDir& dir, std::uint16_t printer_port) {
    write_file(dir / "printers.toml",
               "[P]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(printer_port) + "\n");
    return (dir / "printers.toml").string();
}

// serve with one configured network printer "P", a loopback listener that counts what it gets.
struct ServeWithPrinter {
    CountingListener printer{CountingListener::Bytes::Read};
    TempDir dir;
    ServeProcess server{printer_inventory(dir, printer.port())};
};

const std::string kPrintFields = "Content-Type: application/octet-stream\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n";

// Whatever the chunk size, a chunked body sent whole is read whole and answered: a chunk header
// cut by the server's read pieces once left the rest of the request unread until the time-out.
TEST(HttpServerClients, ChunkedBodiesOfEveryChunkSizeAreReadWhole) {
    ServeWithPrinter serve;
    auto& [printer, dir, server] = serve;
    ASSERT_TRUE(server.started()) << server.child().err();
    struct Case {
        std::size_t chunk;
        std::size_t body;
    };
    std::vector<Case> cases;
    for (std::size_t chunk : {1, 2, 3, 5, 7, 10, 15, 16, 255, 1000, 4089, 8180})
        cases.push_back({chunk, 64 * 1024});
    for (std::size_t chunk : {16370, 16372, 16374, 16376, 16378, 16380, 16384, 32752, 32756, 32757, 32758, 65520,
                              65524, 65531, 65536, 131060, 262132, 262144, 300 * 1024})
        cases.push_back({chunk, 900 * 1024});
    std::uint64_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("chunks of " + std::to_string(c.chunk) + " bytes");
        const auto a = send_and_read(server.port, head("POST", "/api/print?printer=P", server.port, kPrintFields) + chunked(c.body, c.chunk));
        ASSERT_EQ(a.statuses, std::vector<int>{200}) << a.bytes.substr(0, 300);
        EXPECT_TRUE(a.closed);
        printed += c.body;
        EXPECT_TRUE(eventually([&] { return printer.received() == printed; }, 20s)) << printer.received();
    }
}

// Each route that reads a body takes one of exactly its limit, chunked or not, and answers
// one byte more with its 413 to a client that writes the whole body before it reads.
TEST(HttpServerClients, BodiesUpToTheLimitAreReadAndLongerOnesGetTheirAnswer) {
    ServeWithPrinter serve;
    auto& [printer, dir, server] = serve;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string print_too_large = error_body("PAYLOAD_TOO_LARGE", "Print requests must not exceed 8 MiB.");
    const std::string add_refused = error_body("invalid_request_body", "The request body is invalid.");
    struct Case {
        std::string name;
        std::string target;
        std::size_t limit;
        bool chunked;
        int status_at_limit;
        std::string fields;
        int status_over;
        std::string body_over;
    };
    const std::string octets = "Content-Type: application/octet-stream\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    // Adding a printer answers every body it cannot take, an over-long one too, as invalid.
    const std::vector<Case> cases = {
        {"print, Content-Length", "/api/print?printer=P", kPrintLimit, false, 200, octets, 413, print_too_large},
        {"print, chunked", "/api/print?printer=P", kPrintLimit, true, 200, octets, 413, print_too_large},
        {"add a printer, Content-Length", "/api/printers/add", kDefaultLimit, false, 400, json, 400, add_refused},
        {"add a printer, chunked", "/api/printers/add", kDefaultLimit, true, 400, json, 400, add_refused},
    };
    std::uint64_t printed = 0;
    for (const auto& c : cases) {
        for (std::size_t size : {c.limit, c.limit + 1, c.limit + 300 * 1024}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(size) + " bytes");
            std::string request;
            if (c.chunked) {
                request = head("POST", c.target, server.port, c.fields + "Connection: close\r\nTransfer-Encoding: chunked\r\n") +
                          chunked(size, 65524);
            } else {
                request = head("POST", c.target, server.port,
                               c.fields + "Connection: close\r\nContent-Length: " + std::to_string(size) + "\r\n") +
                          std::string(size, '\x1b');
            }
            // The whole request is written before anything is read, as Python's http.client does;
            // the half-close lets the server's drain of an over-long chunked body end at once.
            const auto a = send_and_read(server.port, request, c.chunked);
            ASSERT_EQ(a.statuses.size(), 1u) << a.bytes.substr(0, 300);
            EXPECT_TRUE(a.closed);
            if (size == c.limit) {
                EXPECT_EQ(a.statuses[0], c.status_at_limit) << last_body(a);
                if (c.status_at_limit == 200) printed += size;
            } else {
                EXPECT_EQ(a.statuses[0], c.status_over);
                EXPECT_EQ(last_body(a), c.body_over);
            }
        }
    }
    EXPECT_TRUE(eventually([&] { return printer.received() == printed; }, 20s)) << printer.received();
}

// A client that half-closes after its request has said all it will: it is served and
// answered, and its connection closes after the answer.
TEST(HttpServerClients, AHalfClosedRequestIsServedAndAnswered) {
    ServeWithPrinter serve;
    auto& [printer, dir, server] = serve;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string print_head = "Content-Type: application/octet-stream\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::uint64_t printed;
    };
    const std::vector<Case> cases = {
        {"print, Content-Length", head("POST", "/api/print?printer=P", server.port, print_head + "Content-Length: 5\r\n") + "hello",
         200, 5},
        {"print, chunked", head("POST", "/api/print?printer=P", server.port, print_head + "Transfer-Encoding: chunked\r\n") + chunked(70000, 65524),
         200, 70000},
        {"print, empty body", head("POST", "/api/print?printer=P", server.port, print_head + "Content-Length: 0\r\n"), 200, 0},
        {"print to a printer that is not configured",
         head("POST", "/api/print?printer=none", server.port, print_head + "Content-Length: 1\r\n") + "x", 404, 0},
        {"status", head("GET", "/api/status", server.port, ""), 200, 0},
        {"health", head("GET", "/health", server.port, ""), 200, 0},
        {"unknown API path", head("GET", "/api/nothing", server.port, ""), 404, 0},
    };
    std::uint64_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = send_and_read(server.port, c.request, true);
        EXPECT_EQ(a.statuses, std::vector<int>{c.status}) << a.bytes.substr(0, 300);
        EXPECT_TRUE(a.closed);
        printed += c.printed;
        EXPECT_TRUE(eventually([&] { return printer.received() == printed; }, 20s)) << printer.received();
    }
    // Two requests in one go, then the half-close: both are answered.
    const auto two = send_and_read(server.port, head("GET", "/health", server.port, "") + head("GET", "/api/status", server.port, ""), true);
    EXPECT_EQ(two.statuses, (std::vector<int>{200, 200})) << two.bytes;
    EXPECT_TRUE(two.closed);
}

// A Transfer-Encoding whose last coding is not chunked leaves the body's length unknown: the
// request is refused and its connection closed, so that what follows its head is never taken
// for another request. So are two Host fields.
TEST(HttpServerClients, UntrustworthyFramingIsRefusedAndClosesTheConnection) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const auto port = std::to_string(server.port);
    // A second request hides in the body of each.
    const std::string smuggled = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
    struct Case {
        std::string fields;
        int status;
    };
    const std::vector<Case> cases = {
        {"Transfer-Encoding: gzip\r\n", 400},
        {"Transfer-Encoding: identity\r\n", 400},
        {"Transfer-Encoding: chunked, gzip\r\n", 400},
        {"Transfer-Encoding: chunked, chunked\r\n", 400},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
        {"Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n", 400},
        {"Transfer-Encoding:\r\n", 400},
        {"Transfer-Encoding: ,\r\n", 400},
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Host: 127.0.0.1:" + port + "\r\n", 400},
        {"Host: evil.example\r\n", 400},
    };
    for (const char* target : {"/api/printers/add", "/api/status", "/health"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target) + " with " + c.fields);
            const auto a = send_and_read(server.port, "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                     "\r\n" + c.fields + "\r\n" + smuggled,
                                    true);
            EXPECT_EQ(a.statuses, std::vector<int>{c.status}) << a.bytes;
            EXPECT_TRUE(a.closed);
        }
    }
    // Chunked alone, in any letter case, is still a body.
    const auto good = send_and_read(server.port, head("POST", "/api/printers/add", server.port,
                                                 "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\n") +
                                                chunked(2, 1, ' ') + smuggled,
                                  true);
    EXPECT_EQ(good.statuses, (std::vector<int>{400, 200})) << good.bytes;
}

// A method that no route of the path serves is answered with the path's 405, and an unknown API
// path with its 404, whatever body comes with it: the body is not read, so no limit of it
// answers first (a body over the default 2 MiB once got 413).
TEST(HttpServerClients, AMethodWithoutARouteGets405WhateverItsBody) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string get_only = error_body("method_not_allowed", "This API endpoint only accepts GET and HEAD requests.");
    const std::string not_found = error_body("not_found", "The requested API endpoint was not found.");
    const std::size_t size = 3 * 1024 * 1024;
    struct Case {
        std::string target;
        int status;
        std::string allow;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/api/status", 405, "GET, HEAD", get_only},
        {"/health", 405, "GET, HEAD", ""},
        {"/api/nope", 404, "", not_found},
        {"/api", 404, "", not_found},
    };
    for (const auto& c : cases) {
        for (bool is_chunked : {false, true}) {
            SCOPED_TRACE(c.target + (is_chunked ? ", chunked" : ", Content-Length"));
            const std::string request =
                is_chunked ? head("POST", c.target, server.port, "Connection: close\r\nTransfer-Encoding: chunked\r\n") +
                                 chunked(size, 65524)
                           : head("POST", c.target, server.port,
                                  "Connection: close\r\nContent-Length: " + std::to_string(size) + "\r\n") +
                                 std::string(size, 'x');
            // Written whole before anything is read, as Python's http.client does.
            const auto a = send_and_read(server.port, request, is_chunked);
            EXPECT_EQ(a.statuses, std::vector<int>{c.status}) << a.bytes.substr(0, 300);
            EXPECT_EQ(a.bytes.find("\r\nAllow: ") == std::string::npos, c.allow.empty()) << a.bytes.substr(0, 300);
            if (!c.allow.empty()) {
                EXPECT_NE(a.bytes.find("\r\nAllow: " + c.allow + "\r\n"), std::string::npos) << a.bytes.substr(0, 300);
            }
            EXPECT_EQ(last_body(a), c.body);
            EXPECT_TRUE(a.closed);
        }
    }
    // Without a body the connection stays open for the next request.
    const auto two = send_and_read(server.port, head("POST", "/api/status", server.port, "") +
                                                    head("GET", "/health", server.port, "Connection: close\r\n"));
    EXPECT_EQ(two.statuses, (std::vector<int>{405, 200})) << two.bytes;
}

// HTTP/1.1 asks for exactly one Host field (RFC 9112 3.2): a request without one, or with two,
// is malformed (400), not a foreign host (403). HTTP/1.0 has no such rule: there the Host check
// refuses a request that names none.
TEST(HttpServerClients, AHostFieldMissingOrRepeatedIsABadRequest) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const auto own = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
    const std::string malformed = error_body("invalid_host_header", "The request must carry exactly one Host header.");
    const std::string foreign = error_body("host_not_allowed", "This host name is not allowed.");
    struct Case {
        std::string version;
        std::string fields;
        int status;
        std::string api_body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1", "", 400, malformed},
        {"HTTP/1.1", own + own, 400, malformed},
        {"HTTP/1.1", own + "Host: evil.example\r\n", 400, malformed},
        {"HTTP/1.0", "", 403, foreign},
        {"HTTP/1.0", own + own, 400, malformed},
        {"HTTP/1.1", own, 200, ""},
    };
    for (const auto& c : cases) {
        for (const std::string target : {"/api/status", "/health"}) {
            SCOPED_TRACE(target + " " + c.version + " with " + c.fields);
            const auto a = send_and_read(server.port, "GET " + target + " " + c.version + "\r\n" + c.fields + "Connection: close\r\n\r\n");
            static const std::regex status_line(R"(^HTTP/1\.[01] (\d{3}) )");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(a.bytes, m, status_line)) << a.bytes;
            EXPECT_EQ(std::stoi(m[1]), c.status);
            if (c.status != 200) {
                EXPECT_EQ(last_body(a), target == "/health" ? "" : c.api_body);
            }
            EXPECT_TRUE(a.closed);
        }
    }
}

// The print endpoint's origin guard answers first for every method on its path.
TEST(HttpServerClients, ThePrintGuardAnswersEveryMethodOnItsPath) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string refusal = error_body("ORIGIN_NOT_GRANTED", "This origin is not allowed to print.");
    for (http::verb method : {http::verb::get, http::verb::head, http::verb::put, http::verb::delete_, http::verb::post}) {
        for (const char* origin : {"https://evil.example", "null", "chrome-extension://"}) {
            SCOPED_TRACE(std::string(http::to_string(method)) + " with Origin " + origin);
            const auto r = http_request(server.port, method, "/api/print?printer=P",
                                        {{"Origin", origin}, {"Sec-Fetch-Site", "cross-site"}});
            EXPECT_EQ(r.status, 403);
            if (method != http::verb::head) {
                EXPECT_EQ(r.body, refusal);
            }
            EXPECT_EQ(r.header("cache-control"), "no-store");
        }
        // An admitted origin, or none, gets the framework's plain 405 for another method.
        if (method == http::verb::post) continue;
        for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
                 {}, {{"Origin", "chrome-extension://abcdef"}, {"Sec-Fetch-Site", "cross-site"}}}) {
            const auto r = http_request(server.port, method, "/api/print", headers);
            EXPECT_EQ(r.status, 405);
            EXPECT_EQ(r.body, "");
        }
    }
}

// The port that serve's banner names for its API, on whatever address it listens.
std::uint16_t api_port(ServeProcess& server) {
    std::smatch m;
    const std::string& err = server.child().err();
    if (!std::regex_search(err, m, std::regex(R"(API: +http://.*:(\d+)/api)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// Listening beyond loopback, the server answers only Host names that cannot be made to point
// at it by another site's DNS: IP literals, localhost and this machine's own names.
TEST(HttpServerClients, BeyondLoopbackOnlyAddressesAndOwnNamesAreServedAsHost) {
    TempDir dir;
    write_file(dir / "printers.toml", "");
    ServeProcess server(ServeArguments{{"--web-listen", "0.0.0.0:0", "--no-open", "--no-web-app", "--config",
                                        (dir / "printers.toml").string()}});
    ASSERT_TRUE(server.banner_shown()) << server.child().err();
    const auto port = api_port(server);
    ASSERT_NE(port, 0) << server.child().err();
    const auto p = std::to_string(port);
    const std::string refusal = error_body("host_not_allowed", "This host name is not allowed.");
    const std::string own = boost::asio::ip::host_name();
    struct Case {
        std::string host;
        bool served;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:" + p, true},      {"localhost:" + p, true},  {"LocalHost:" + p, true},
        {"[::1]:" + p, true},          {"192.168.1.20:" + p, true}, {"10.0.0.5:" + p, true},
        {"[fe80::1]:" + p, true},      {own + ":" + p, true},
        {"evil.example:" + p, false},  {"evil.example", false},   {"127.0.0.1.evil.example:" + p, false},
        {"localhost.evil.example:" + p, false}, {"192.168.1.20:1" + p, false}, {"[::1]", false},
        {":" + p, false},          {"[::1:" + p, false},
    };
    if (const auto dot = own.find('.'); dot != std::string::npos) cases.push_back({own.substr(0, dot) + ":" + p, true});
    for (const auto& c : cases) {
        for (const char* target : {"/api/status", "/api/jobs/current"}) {
            SCOPED_TRACE(std::string(target) + " with Host " + c.host);
            const auto r = http_request(port, http::verb::get, target, {}, "", c.host);
            if (c.served) {
                EXPECT_NE(r.status, 403) << r.body;
            } else {
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(r.body, refusal);
            }
        }
    }
}

}  // namespace
}  // namespace kestrove::testing
