/*
 * Checks how the HTTP layer words its errors and which origins it lets in. The first tests build
 * an ApiError and turn it into a response, then look at status, JSON body and headers. The later
 * ones ask which query strings count as empty and take the origin rules twice: as a plain
 * predicate on strings, then through guards that read a Request and hand back a refusal or
 * nothing. Each test makes its own values in memory, so none depends on another having run.
 */
#include "app/http/api_error.h"

#include <gtest/gtest.h>

#include "app/http/origin.h"

namespace kestrove::web {
namespace {

TEST(ApiError, MethodListTexts) {
    struct Case {
        ApiError error;
        std::string message;
        std::string allow;
    };
    // The same list is joined in two ways: the message puts "and" before the last method, the
    // Allow text has commas throughout. So A, B, C gives "A, B and C" in one and "A, B, C" in the
    // other. An empty list leaves two spaces in the sentence.
    const std::vector<Case> cases = {
        {method_not_allowed_error({}), "This API endpoint only accepts  requests.", ""},
        {method_not_allowed_error({"POST"}), "This API endpoint only accepts POST requests.", "POST"},
        {method_not_allowed_error({"GET", "HEAD"}), "This API endpoint only accepts GET and HEAD requests.", "GET, HEAD"},
        {method_not_allowed_error({"A", "B", "C"}), "This API endpoint only accepts A, B and C requests.", "A, B, C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.status, 405);
        EXPECT_EQ(c.error.code, "method_not_allowed");
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(c.error.allowed.value_or(""), c.allow);
    }
}

TEST(ApiError, ResponseCarriesJsonNoStoreAndAllowOnlyFor405) {
    auto r = api_error_response(method_not_allowed_error({"GET", "HEAD"}));
    EXPECT_EQ(r.result_int(), 405u);
    EXPECT_EQ(r.body(), R"({"error":{"code":"method_not_allowed","message":"This API endpoint only accepts GET and HEAD requests."}})");
    EXPECT_EQ(r[http::field::content_type], "application/json");
    EXPECT_EQ(r[http::field::cache_control], "no-store");
    EXPECT_EQ(r[http::field::allow], "GET, HEAD");
    // This error carries an allowed text of GET but has status 400, so the status decides whether
    // Allow is sent, not the field. The quote and the backslash must come out escaped for the body
    // to stay valid JSON.
    auto other = api_error_response(ApiError{400, "x", "quote \" and \\", std::string("GET")});
    EXPECT_EQ(other.body(), R"({"error":{"code":"x","message":"quote \" and \\"}})");
    EXPECT_EQ(other.count(http::field::allow), 0u);
}

TEST(ApiError, EmptyQuery) {
    Request r;
    EXPECT_TRUE(empty_query_extractor(r));
    for (const char* q : {"", "&", "&&"}) {
        r.query = q;
        EXPECT_TRUE(empty_query_extractor(r)) << q;
    }
    // A lone "=" already counts as a parameter, though its name and value are empty, and a leading
    // separator does not hide the "a" after it.
    for (const char* q : {"x", "x=1", "=", "download", "&a"}) {
        r.query = q;
        EXPECT_FALSE(empty_query_extractor(r)) << q;
    }
}

TEST(OriginGuard, AllowedOrigins) {
    // No Origin at all is allowed, whatever the extension id.
    EXPECT_TRUE(is_allowed_origin(std::nullopt, std::nullopt));
    EXPECT_TRUE(is_allowed_origin(std::nullopt, "abc"));
    // Without an extension id, any extension's origin and nothing else.
    for (const char* origin : {"chrome-extension://abc", "moz-extension://abc", "safari-web-extension://abc"})
        EXPECT_TRUE(is_allowed_origin(origin, std::nullopt)) << origin;
    // The id must be there and nothing may follow it: a slash, a port, a space, "#" or "?" each
    // spoil the origin. The scheme is matched by case.
    for (const char* origin : {"chrome-extension://", "chrome-extension://abc/", "chrome-extension://abc:1",
                               "chrome-extension://a b", "chrome-extension://a#b", "chrome-extension://a?b",
                               "Chrome-Extension://abc", "http://127.0.0.1:9000", "null"})
        EXPECT_FALSE(is_allowed_origin(origin, std::nullopt)) << origin;
    // With one, that extension alone.
    EXPECT_TRUE(is_allowed_origin("moz-extension://abc", "abc"));
    // The id is compared whole: "abcd" starts with "abc" and is still refused.
    for (const char* origin : {"chrome-extension://abd", "chrome-extension://abcd"})
        EXPECT_FALSE(is_allowed_origin(origin, "abc")) << origin;
}

TEST(OriginGuard, RefusesNonAsciiAndForeignOrigins) {
    Request r;
    r.message.set(http::field::origin, "chrome-extension://ab\xC3\xA9");
    auto refused = origin_guard(r);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->response.result_int(), 403u);
    EXPECT_EQ(refused->response.body(), R"({"error":{"code":"ORIGIN_NOT_GRANTED","message":"This origin is not allowed to print."}})");
    r.message.set(http::field::origin, "chrome-extension://abc");
    // An empty result means the request may go on; a refusal carries the response to send.
    EXPECT_FALSE(origin_guard(r));
    Request api;
    api.host_origin = "http://127.0.0.1:9000";
    api.message.set(http::field::origin, "http://127.0.0.1:9000");
    EXPECT_FALSE(api_origin_rule(api));
    // Only the host name differs here, yet localhost is a foreign origin to a server whose
    // host_origin says 127.0.0.1.
    api.message.set(http::field::origin, "http://localhost:9000");
    EXPECT_TRUE(api_origin_rule(api));
}

}  // namespace
}  // namespace kestrove::web
