// The usage-event post through WinHTTP to a loopback stand-in for the analytics service:
// the outcome texts are the Linux program's.
#include "app/telemetry/sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/telemetry/analytics_token.h"
#include "tests/support/loopback_http_listener.h"

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::LoopbackHttpListener;

// Both tests call the post function inside the test process, with no child process between, so
// what it needs from the environment is prepared here. A skip in SetUp also keeps the test body
// from running.
class WindowsPost : public ::testing::Test {
protected:
    void SetUp() override {
        if (analytics_token().empty()) GTEST_SKIP() << "this build has no analytics token";
        // A proxy from the environment must never see loopback traffic.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            // On Windows an empty value removes the variable. The change lasts for the rest of the
            // test process.
            _putenv_s(name, "");
        }
    }
};

TEST_F(WindowsPost, TheStatusDecidesTheOutcome) {
    struct Case {
        std::string answer;
        const char* error;  // nullptr: sent
    };
    // A redirect counts as sent. Its target is a port where a followed request would be expected
    // to fail, so success means the 302 itself decided the outcome. The 204 is spelled out by
    // hand, as an answer without a body.
    const Case cases[] = {
        {http_answer(200), nullptr},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", nullptr},
        {http_answer(302, "Location: https://127.0.0.1:1/\r\n"), nullptr},
        {http_answer(404), "the server answered with HTTP status 404"},
        {http_answer(500), "the server answered with HTTP status 500"},
        {http_answer(599), "the server answered with HTTP status 599"},
    };
    const std::string event = "{\"event\":\"kestrove_cli_command\"}";
    for (const auto& c : cases) {
        LoopbackHttpListener listener(c.answer);
        auto posted = post_usage_event_blocking(listener.url(), event);
        if (c.error) {
            ASSERT_FALSE(posted) << c.answer;
            EXPECT_EQ(posted.error(), c.error);
        } else {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(posted) << c.answer << ": " << posted.error();
        }
        // The post blocks until it has its outcome, so the request is read without waiting.
        auto requests = listener.requests();
        ASSERT_EQ(requests.size(), 1u) << c.answer;
        EXPECT_EQ(requests[0].body, event);
    }
}

TEST_F(WindowsPost, AnUnansweredPostGivesUpAfterTwoSeconds) {
    LoopbackHttpListener listener("");
    const auto start = std::chrono::steady_clock::now();
    auto posted = post_usage_event_blocking(listener.url(), "{}");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "the request timed out after 2000 milliseconds");
    // Too early an end would mean that the post failed for another reason than the time limit; 100
    // ms of slack allows for timer differences.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace kestrove
