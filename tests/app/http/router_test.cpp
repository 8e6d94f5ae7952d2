/*
 * Checks how a request path finds its route, what is captured on the way, and how path and number
 * texts are decoded. A match has two levels: no result when no pattern fits the path, and a result
 * with a null route when the path is known but not for that method. In the second case the path's
 * fallback, if it has one, gives the answer. Handlers are placeholders except in the 405 test,
 * which runs the fallback that the API helpers install.
 */
#include "app/http/router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace kestrove::web {
namespace {

// No test runs this handler; it only fills the place of one, as the tests look at which route was
// picked.
boost::asio::awaitable<Reply> noop(Request&) { co_return plain_response(http::status::ok); }

// The patterns overlap on purpose: "/api/jobs/current" also fits "/api/{*path}" and "/{*path}", so
// the result shows which kind of segment wins.
Router table() {
    Router r;
    r.get("/api/status", noop);
    r.get("/api/jobs/current", noop);
    r.get("/api/jobs/{job_id}/sheets/{sheet_number}", noop);
    r.get("/api/jobs/{job_id}/input", noop);
    r.post("/api/print", noop);
    r.get("/health", noop);
    r.any("/api", noop);
    r.any("/api/{*path}", noop);
    r.get("/", noop);
    r.get("/assets/{*path}", noop);
    r.get("/{*path}", noop);
    return r;
}

TEST(Router, FixedBeforeParameterBeforeRest) {
    const auto r = table();
    struct Case {
        std::string path;
        std::string pattern;
    };
    // "/api/jobs/7" fits no job route, since those go on after the id, and falls back to
    // "/api/{*path}". "/api/" goes there too, with nothing left for the rest, while "/api" has a
    // pattern of its own.
    const std::vector<Case> cases = {
        {"/api/status", "/api/status"},
        {"/api/jobs/current", "/api/jobs/current"},
        {"/api/jobs/7/input", "/api/jobs/{job_id}/input"},
        {"/api/jobs/7/sheets/2", "/api/jobs/{job_id}/sheets/{sheet_number}"},
        {"/api/jobs/7", "/api/{*path}"},
        {"/api/nothing/at/all", "/api/{*path}"},
        {"/api/", "/api/{*path}"},
        {"/api", "/api"},
        {"/assets/app.js", "/assets/{*path}"},
        {"/jobs", "/{*path}"},
        {"/", "/"},
        {"/health", "/health"},
    };
    for (const auto& c : cases) {
        auto m = r.match(http::verb::get, c.path);
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->path->pattern, c.pattern) << c.path;
    }
}

TEST(Router, CapturesParametersAndRest) {
    const auto r = table();
    auto m = r.match(http::verb::get, "/api/jobs/12/sheets/3");
    ASSERT_TRUE(m && m->route);
    // Parameters come in the order they stand in the path, which the index checks below rely on.
    ASSERT_EQ(m->params.size(), 2u);
    EXPECT_EQ(m->params[0], (std::pair<std::string, std::string>{"job_id", "12"}));
    EXPECT_EQ(m->params[1], (std::pair<std::string, std::string>{"sheet_number", "3"}));
    auto rest = r.match(http::verb::get, "/assets/a/b.css");
    ASSERT_TRUE(rest);
    // The rest keeps its inner slashes but not the one before it.
    EXPECT_EQ(rest->params.at(0).second, "a/b.css");
}

TEST(Router, MethodsAndHead) {
    const auto r = table();
    auto head = r.match(http::verb::head, "/api/status");
    ASSERT_TRUE(head);
    // The table registers no HEAD route; the GET route serves it.
    EXPECT_NE(head->route, nullptr);
    auto post = r.match(http::verb::post, "/api/status");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->route, nullptr);  // path found, method not served
    auto any = r.match(http::verb::delete_, "/api");
    ASSERT_TRUE(any);
    EXPECT_NE(any->route, nullptr);
    Router bare;
    bare.get("/health", noop);
    EXPECT_FALSE(bare.match(http::verb::get, "/nothing"));
}

TEST(Router, MergeKeepsRoutesAndFallbacks) {
    Router a, b;
    a.get("/x", noop);
    b.get("/y", noop).method_fallback("/y", noop);
    a.merge(std::move(b));
    // "/y" has only a GET route, so a POST finds the path and must still find the fallback that
    // came over from b.
    auto m = a.match(http::verb::post, "/y");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->path->fallback.has_value());
    EXPECT_TRUE(a.match(http::verb::get, "/x"));
}

// An API route answers its own method, and every other method on its path with the API's
// JSON 405 naming what is allowed.
TEST(Router, ApiRoutesAnswerOtherMethodsWithTheJson405) {
    Router r;
    r.api_get("/api/g", noop);
    r.api_post("/api/p", noop);
    struct Case {
        std::string_view path;
        http::verb served, refused;
        std::string_view allow;
    };
    // GET brings HEAD with it in the allowed list; POST stands alone.
    for (const Case c : {Case{"/api/g", http::verb::get, http::verb::post, "GET, HEAD"},
                         Case{"/api/p", http::verb::post, http::verb::get, "POST"}}) {
        SCOPED_TRACE(c.path);
        auto served = r.match(c.served, c.path);
        ASSERT_TRUE(served);
        EXPECT_NE(served->route, nullptr);
        auto refused = r.match(c.refused, c.path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->route, nullptr);
        ASSERT_TRUE(refused->path->fallback.has_value());
        boost::asio::io_context io;
        // The fallback takes the request by reference, so it must live until io.run() has finished
        // the coroutine.
        Request request;
        auto reply = boost::asio::co_spawn(io, (*refused->path->fallback)(request), boost::asio::use_future);
        io.run();
        // Nothing but io.run() drives the coroutine, so waiting on the future before it would
        // never end. An exception from the fallback would come out here.
        const Reply answer = reply.get();
        EXPECT_EQ(answer.response.result_int(), 405u);
        EXPECT_EQ(answer.response[http::field::allow], c.allow);
        EXPECT_EQ(answer.response[http::field::content_type], "application/json");
    }
}

TEST(Router, PercentDecoding) {
    EXPECT_EQ(percent_decode_path("/assets/a%20b"), "/assets/a b");
    // Dot segments are decoded and handed back as they are, neither resolved nor refused.
    EXPECT_EQ(percent_decode_path("/assets/%2e%2e"), "/assets/..");
    EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
    // The refusals cover digits that are not hex, an escape cut short, a NUL byte and bytes that
    // are not UTF-8.
    EXPECT_FALSE(percent_decode_path("/%zz"));
    EXPECT_FALSE(percent_decode_path("/%4"));
    EXPECT_FALSE(percent_decode_path("/%00"));
    EXPECT_FALSE(percent_decode_path("/%FF"));  // not UTF-8
}

TEST(Router, UnsignedParameters) {
    // The largest value accepted is 2^64 - 1; one more would wrap to 0, so it gives nullopt
    // instead.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0u}, {"18446744073709551615", UINT64_MAX},
        // Beyond 64 bits, signs and anything but digits are refused.
        {"18446744073709551616", std::nullopt}, {"+1", std::nullopt}, {"-1", std::nullopt}, {"1a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_u64_param(text), value) << text;
}

}  // namespace
}  // namespace kestrove::web
