// The WinHTTP client of usage events against a loopback HTTP listener: what arrives, which
// status comes back, and the time limit.
#include "app/platform/https_post.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/loopback_http_listener.h"

namespace kestrove {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::http_answer;
using testing::header_value;
using Listener = testing::LoopbackHttpListener;

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class HttpsPost : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy from the environment must never see loopback traffic.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            _putenv_s(name, "");
        }
    }
};

TEST_F(HttpsPost, TheBodyAndContentTypeArriveAndTheStatusComesBack) {
    const std::string body = "{\"event\":\"x\",\"text\":\"caf\xc3\xa9 \\\"q\\\"\"}";
    struct Case {
        std::string answer;
        int status;
    };
    const Case cases[] = {
        {http_answer(200), 200},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 204},
        {http_answer(404), 404},
        {http_answer(500), 500},
        // A redirect is not followed: its status is the answer.
        {http_answer(307, "Location: https://127.0.0.1:" + std::to_string(closed_port()) + "/other\r\n"), 307},
    };
    for (const auto& c : cases) {
        Listener listener(c.answer);
        auto status = platform::post_json(listener.url("/i/v0/e/?ver=1"), body, 5s);
        ASSERT_TRUE(status) << c.status << ": " << status.error();
        EXPECT_EQ(*status, c.status);
        auto requests = listener.requests();
        ASSERT_EQ(requests.size(), 1u) << c.status;
        EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("\r\n")), "POST /i/v0/e/?ver=1 HTTP/1.1");
        EXPECT_EQ(header_value(requests[0].head, "content-type"), "application/json");
        EXPECT_EQ(header_value(requests[0].head, "content-length"), std::to_string(body.size()));
        EXPECT_EQ(header_value(requests[0].head, "expect"), "(none)");
        EXPECT_EQ(requests[0].body, body);
        EXPECT_EQ(listener.connections(), 1);
    }
}

TEST_F(HttpsPost, TheStatusComesOnceTheHeadIsInWithoutWaitingForTheBody) {
    // A body announced and never sent: waiting for it would run into the time limit.
    Listener listener("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npart");
    auto status = platform::post_json(listener.url(), "{}", 3s);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 200);
}

TEST_F(HttpsPost, AListenerThatNeverAnswersHitsTheTimeLimit) {
    Listener listener("");
    const auto start = std::chrono::steady_clock::now();
    auto status = platform::post_json(listener.url(), "{}", 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(status) << *status;
    EXPECT_EQ(status.error(), "the request timed out after 500 milliseconds");
    EXPECT_EQ(listener.wait_for(1, 10s).size(), 1u);
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 10s);  // not waiting for the system's own, much longer, limits
}

TEST_F(HttpsPost, AnHttpsUrlSpeaksTls) {
    // A plain HTTP listener never completes a TLS handshake: no request reaches it.
    Listener listener(http_answer(200));
    std::string url = listener.url();
    url.replace(0, 4, "https");
    auto status = platform::post_json(url, "{}", 1s);
    EXPECT_FALSE(status) << *status;
    EXPECT_EQ(listener.requests().size(), 0u);
}

TEST_F(HttpsPost, ARefusedConnectionFails) {
    auto status = platform::post_json("http://127.0.0.1:" + std::to_string(closed_port()) + "/", "{}", 5s);
    ASSERT_FALSE(status) << *status;
    EXPECT_NE(status.error(), "");
}

TEST_F(HttpsPost, OnlyHttpAndHttpsUrlsAreTaken) {
    Listener listener(http_answer(200));
    const std::string port = std::to_string(closed_port());
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"not a url", "the URL \"not a url\" is not valid"},
        {"", "the URL \"\" is not valid"},
        {"file:///C:/windows/win.ini", "the URL \"file:///C:/windows/win.ini\" is neither http nor https"},
        {"ftp://127.0.0.1:" + port + "/", "the URL \"ftp://127.0.0.1:" + port + "/\" is neither http nor https"},
    };
    for (const auto& c : cases) {
        auto status = platform::post_json(c.url, "{}", 2s);
        ASSERT_FALSE(status) << c.url << ": " << *status;
        EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_EQ(listener.connections(), 0);
}

}  // namespace
}  // namespace kestrove
