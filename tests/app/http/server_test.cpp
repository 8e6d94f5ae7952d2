// The HTTP kit under load and abuse, black-box: the real `kestrove serve` on loopback, raw TCP
// for requests that no well-behaved client sends, and loopback printers for large prints.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/counting_listener.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Builds the error body that answers are compared with byte for byte. Pass the message unescaped:
// dump() does the JSON escaping, so a quote in it comes out as \". The keys come out sorted,
// "code" before "message", whatever order they are written in here.
std::string error_body(const std::string& code, const std::string& message) {
    return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// printers.toml in `dir` holding `text`.
std::filesystem::path inventory(const TempDir& dir, const std::string& text) {
    // Overwrites an earlier printers.toml in the same directory, so a test that needs two
    // inventories needs two directories.
    write_file(dir / "printers.toml", text);
    return dir / "printers.toml";
}

// The status of the answer on a raw connection: 0 when it closed without one.
int raw_status(std::uint16_t port, const std::string& request) {
    RawConnection connection(port);
    try {
        connection.send(request);
    } catch (const boost::system::system_error&) {
        // Refused before the request was all sent: what was answered is still there to read.
    }
    // Reading goes on until the server closes, so the request has to ask for that: chunked_post
    // sends "Connection: close" for this reason. On a kept-alive connection the wait would last
    // until the 10 s limit.
    connection.read_until_closed(10s);
    const std::string& answer = connection.received();
    // "HTTP/1.1 " takes 9 characters and the status the next 3, hence the minimum of 12: "HTTP/1.1
    // 431 ..." gives substr(9, 3) = "431". An answer cut off before its status counts as none.
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Appends `chunks` to the head as it stands, neither computing nor checking sizes, which is what
// lets a test send broken framing. The caller writes the whole body: "1\r\nx\r\n0\r\nX-Small:
// v\r\n\r\n" is a one-byte chunk, the last chunk, one trailer field and the closing blank line.
std::string chunked_post(std::uint16_t port, const std::string& target, const std::string& chunks) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// The cases run one after another against a single server, so a request that brought it down or
// left it stuck shows up in the plain GET that follows it.
TEST(HttpServer, RequestsTheParserRefusesAreAnsweredAndTheServerGoesOn) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    struct Case {
        std::string name;
        std::string target;
        std::string chunks;
        int status;
        bool may_close_unanswered;  // refused while the client still sends: a reset can eat the answer
    };
    const std::string big(65536, 'a');
    std::string many_fields;
    // No field is big by itself: a line is 53 to 55 bytes, and the 400 together make 21,890. Only
    // their sum can pass the limit, unlike `big`, which passes it in one field.
    for (int i = 0; i < 400; ++i) many_fields += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    // A POST where the path has no POST route is answered 405 before its body is read: the
    // parser never sees that body.
    const std::vector<Case> cases = {
        {"trailer field of 64 KiB", "/api/printers/add", "1\r\nx\r\n0\r\nX-Big: " + big + "\r\n\r\n", 431, true},
        {"trailer field of 64 KiB where POST has no route", "/health", "1\r\nx\r\n0\r\nX-Big: " + big + "b\r\n\r\n", 405, true},
        {"trailer field of 64 KiB on a route with a body", "/api/printers/add", "0\r\nX-Big: " + big + "\r\n\r\n", 431, true},
        {"trailer name of 64 KiB", "/api/print?printer=x", "1\r\nx\r\n0\r\n" + big + ": v\r\n\r\n", 431, true},
        {"trailer beyond the head limit in small fields", "/api/printers/add", "1\r\nx\r\n0\r\n" + many_fields + "\r\n", 431, false},
        {"chunk extension beyond the head limit", "/api/printers/add", "1;" + std::string(20000, 'e') + "\r\nx\r\n0\r\n\r\n", 431, false},
        {"chunk size that is not hex", "/api/printers/add", "zz\r\nx\r\n0\r\n\r\n", 400, false},
        {"chunk size that is not hex where POST has no route", "/api/status", "zz\r\nx\r\n0\r\n\r\n", 405, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = raw_status(server.port, chunked_post(server.port, c.target, c.chunks));
        // Only a missing answer is excused, and only in the flagged cases. Any other status is
        // still compared, so a flagged case answered 400 in place of 431 fails.
        if (!(c.may_close_unanswered && status == 0)) {
            EXPECT_EQ(status, c.status);
        }
        // A new connection, so the check doesn't depend on the one the server has just closed.
        // ASSERT ends the test here, since later cases would tell nothing about a server that no
        // longer answers.
        const auto after = http_get(server.port, "/api/status");
        ASSERT_EQ(after.status, 200);
    }
    // A small trailer is still fine.
    EXPECT_EQ(raw_status(server.port, chunked_post(server.port, "/health", "1\r\nx\r\n0\r\nX-Small: v\r\n\r\n")), 405);
}

TEST(HttpServer, FiftyConcurrentPrintsOfEightMiBEachGetTheirAnswer) {
    constexpr int kPrints = 50;
    constexpr std::size_t kBody = 8 * 1024 * 1024;
    // A printer on 127.0.0.1 that takes every connection's bytes and counts them.
    CountingListener printer(CountingListener::Bytes::Read);
    TempDir dir;
    std::string printers;
    // Fifty printer names share one port: each request prints to a printer of its own, while a
    // single counter sees the bytes of all of them.
    for (int i = 0; i < kPrints; ++i)
        printers += "[P" + std::to_string(i) + "]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " +
                     std::to_string(printer.port()) + "\n";
    ServeProcess server(inventory(dir, printers));
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string body(kBody, '\x1b');
    // Declared after `body` and `server`, which the tasks use by reference. The futures of
    // std::async wait for their tasks when destroyed, and they are destroyed first, so no task
    // outlives what it refers to.
    std::vector<std::future<HttpResult>> prints;
    for (int i = 0; i < kPrints; ++i) {
        // std::launch::async gives each print its own thread; the default policy could defer them
        // and run them one by one inside get(). `i` is captured by value because the loop changes
        // it while the tasks run.
        prints.push_back(std::async(std::launch::async, [&, i] {
            return http_request(server.port, http::verb::post, "/api/print?printer=P" + std::to_string(i),
                                {{"Content-Type", "application/octet-stream"}}, body);
        }));
    }
    int answered = 0;
    for (auto& p : prints) {
        // get() rethrows what the request threw. Catching it per print records the failure and
        // still collects the remaining answers.
        try {
            const auto r = p.get();
            EXPECT_EQ(r.status, 200) << r.body;
            ++answered;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(answered, kPrints);
    // 50 × 8,388,608 = 419,430,400 bytes. The count is polled because the listener may still be
    // reading when the last answer arrives.
    EXPECT_TRUE(eventually([&] { return printer.received() == kPrints * kBody; }, 20s)) << printer.received();
}

TEST(HttpServer, RequestsFromPagesOfOtherSitesAreRefusedLikeAForeignOrigin) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string refusal = error_body("origin_not_allowed", "This origin is not allowed to use the API.");
    struct Case {
        http::verb method;
        std::string target;
        // A list of pairs and not a map, because a name may occur twice: one case sends
        // Sec-Fetch-Site as same-origin and then as cross-site, and is refused.
        std::vector<std::pair<std::string, std::string>> headers;
        bool refused;
    };
    const std::vector<Case> cases = {
        // What an <img> or a no-cors fetch of another site sends: no Origin.
        {http::verb::get, "/api/printers/discover?transport=network&subnet=127.0.0.1/32&port=9", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/jobs/current", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/jobs/1/input", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/status/events", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/printers/list", {{"Sec-Fetch-Site", "cross-site"}}, true},
        // Another port of this host is another origin of the same site.
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "same-site"}}, true},
        {http::verb::get, "/api/nothing", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}}, true},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://evil.example"}}, true},
        // The app's own pages, the address bar, extensions, and clients that send no such header.
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}}, false},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "none"}}, false},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "chrome-extension://abcdef"}}, false},
        {http::verb::get, "/api/status", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "moz-extension://abcdef"}}, false},
        {http::verb::get, "/api/status", {}, false},
        {http::verb::get, "/health", {{"Sec-Fetch-Site", "cross-site"}}, false},
    };
    for (const auto& c : cases) {
        std::string trace = c.target;
        // Many cases share the target /api/status, so the headers are needed to tell which one
        // failed.
        for (const auto& [name, value] : c.headers) trace += " " + name + ": " + value;
        SCOPED_TRACE(trace);
        const auto r = http_request(server.port, c.method, c.target, c.headers);
        if (c.refused) {
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, refusal);
            EXPECT_EQ(r.header("cache-control"), "no-store");
        } else {
            // Admitted means only that the answer isn't the refusal; the route's own status is not
            // checked here.
            EXPECT_NE(r.status, 403) << r.body;
        }
    }
    // The print endpoint keeps its own guard: an extension's print is cross-site and admitted.
    const auto print = http_request(server.port, http::verb::post, "/api/print?printer=none",
                                    {{"Content-Type", "application/octet-stream"},
                                     {"Sec-Fetch-Site", "cross-site"},
                                     {"Origin", "chrome-extension://abcdef"}},
                                    "x");
    // No printer is called "none", so 404 shows that the request got past the origin check and as
    // far as the printer lookup.
    EXPECT_EQ(print.status, 404) << print.body;
}

TEST(HttpServer, PathParametersThatDoNotParseAreApiErrors) {
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();
    struct Case {
        std::string target;
        std::string name;
        // The value as the message shows it, percent-decoded: %22%5C in the target is a quote and
        // a backslash here, which error_body then escapes for JSON.
        std::string value;
    };
    // 18446744073709551616 is 2^64, one more than a u64 holds. In the sheets/x case the job number
    // parses, so the error names the second parameter.
    const std::vector<Case> cases = {
        {"/api/jobs/abc/input", "job_id", "abc"},
        {"/api/jobs/-1/input", "job_id", "-1"},
        {"/api/jobs/18446744073709551616/input", "job_id", "18446744073709551616"},
        {"/api/jobs/1/sheets/x", "sheet_number", "x"},
        {"/api/jobs/%22%5C/sheets/1", "job_id", "\"\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = http_get(server.port, c.target);
        // This server has printed no jobs, so 400 in place of 404 also shows that parameters are
        // parsed before a job is looked up.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, error_body("invalid_path_parameter",
                                     "Invalid URL: Cannot parse `" + c.name + "` with value `" + c.value + "` to a `u64`"));
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("cache-control"), "no-store");
    }
}

}  // namespace
}  // namespace kestrove::testing
