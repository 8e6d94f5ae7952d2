// Which Host values the server answers, on loopback and beyond it.
#include "app/http/host_check.h"

#include <gtest/gtest.h>

namespace kestrove::web {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// One Host header value as the client sends it, and whether the check lets it through.
struct Case {
    const char* host;
    bool served;
};

TEST(HostCheck, OnLoopbackOnlyTheLoopbackNamesWithTheBoundPort) {
    const HostCheck check(tcp::endpoint(make_address("127.0.0.2"), 8080));
    const Case cases[] = {
        {"localhost:8080", true},  {"LocalHost:8080", true},  {"127.0.0.1:8080", true}, {"[::1]:8080", true},
        {"127.0.0.2:8080", true},  {"localhost", false},      {"localhost:80", false},  {"127.0.0.3:8080", false},
        {"evil.example:8080", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(check.serves(c.host), c.served) << c.host;
}

TEST(HostCheck, BeyondLoopbackAddressesAndLocalhostButNoOtherName) {
    const HostCheck check(tcp::endpoint(make_address("0.0.0.0"), 80));
    const Case cases[] = {
        {"10.1.2.3", true},   {"10.1.2.3:80", true},    {"localhost", true},       {"[::1]", true},
        {"[fe80::1]:80", true}, {"10.1.2.3:81", false}, {"evil.example", false},   {"[fe80::1%1]", false},
        {"[::1", false},      {"[::1]x", false},        {":80", false},            {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(check.serves(c.host), c.served) << c.host;
}

}  // namespace
}  // namespace kestrove::web
