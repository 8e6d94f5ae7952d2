/*
 * Checks the pure helpers that turn serve's endpoints, time-outs and flags into text or decisions,
 * without starting a server. The same endpoint and IdleTimeout values feed several of them: a
 * time-out is parsed from seconds into whole seconds plus nanoseconds, formatted as text and shown
 * in the banner, and a bound endpoint is mapped to one a browser can open. The banner tests
 * compare exact strings, so line order, padding and wording are all pinned.
 */
#include "app/features/serve/serve_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrove {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(Banner, VirtualPrinterOnly) {
    auto lines = serve_banner_lines(std::nullopt, BannerVirtualPrinter{tcp::endpoint(make_address("127.0.0.1"), 9100),
                                                                       IdleTimeout{20, 0}});
    EXPECT_EQ(lines, (std::vector<std::string>{"Virtual IP printer: 127.0.0.1:9100 (Idle timeout: 20s)",
                                               "To render a job through the virtual printer, run:",
                                               "`kestrove print file.hex --network 127.0.0.1:9100`",
                                               "Press Ctrl+C to stop."}));
}

TEST(Banner, WebPartsAndPadding) {
    const tcp::endpoint web(make_address("127.0.0.1"), 9000);
    // With the API as the only label there is nothing to align, so a single space follows it. With
    // the web app added, both URLs start in column 9, the width of "Web app: ".
    EXPECT_EQ(serve_banner_lines(BannerWeb{web, false}, std::nullopt),
              (std::vector<std::string>{"API: http://127.0.0.1:9000/api", "Press Ctrl+C to stop."}));
    EXPECT_EQ(serve_banner_lines(BannerWeb{web, true}, std::nullopt),
              (std::vector<std::string>{"Web app: http://127.0.0.1:9000/", "API:     http://127.0.0.1:9000/api",
                                        "Press Ctrl+C to stop."}));
    auto exposed = serve_banner_lines(BannerWeb{tcp::endpoint(make_address("::"), 9000), true},
                                      BannerVirtualPrinter{tcp::endpoint(make_address("::1"), 9100), std::nullopt});
    // The warning comes first and names the web endpoint. An IPv6 address is put in brackets so
    // that its colons stay apart from the port's.
    EXPECT_EQ(exposed.at(0), "warning: receipt data is exposed beyond loopback on [::]:9000");
    EXPECT_EQ(exposed.at(1), "Virtual IP printer: [::1]:9100 (Idle timeout: disabled)");
    // The printer line takes part in the alignment: "Virtual IP printer: " is 20 characters, so
    // "Web app:" is followed by 12 spaces.
    EXPECT_EQ(exposed.at(2), "Web app:            http://[::]:9000/");
}

// A wildcard is where the server listens, not an address a browser can connect to.
TEST(BrowserEndpoint, AWildcardOpensTheLoopbackAddressOfItsFamily) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.0.0.0", "127.0.0.1"}, {"::", "::1"},           {"127.0.0.1", "127.0.0.1"}, {"127.0.0.5", "127.0.0.5"},
        {"::1", "::1"},           {"192.0.2.7", "192.0.2.7"},
    };
    for (const auto& [bound, opened] : cases) {
        SCOPED_TRACE(bound);
        EXPECT_EQ(browser_endpoint(tcp::endpoint(make_address(bound), 9000)), tcp::endpoint(make_address(opened), 9000));
    }
    const auto lines = serve_banner_lines(BannerWeb{tcp::endpoint(make_address("0.0.0.0"), 9000), true}, std::nullopt);
    EXPECT_EQ(lines, (std::vector<std::string>{"warning: receipt data is exposed beyond loopback on 0.0.0.0:9000",
                                               "Web app:           http://0.0.0.0:9000/",
                                               "Open in a browser: http://127.0.0.1:9000/",
                                               "API:               http://0.0.0.0:9000/api", "Press Ctrl+C to stop."}));
    // Without the web app there is nothing to open.
    EXPECT_EQ(serve_banner_lines(BannerWeb{tcp::endpoint(make_address("::"), 9000), false}, std::nullopt).at(1),
              "API: http://[::]:9000/api");
}

TEST(Banner, Durations) {
    struct Case {
        IdleTimeout d;
        std::string text;
    };
    // The unit is the largest in which the value is at least one, and the fraction keeps its
    // digits without trailing zeros: 1500 ns gives 1.5 µs, while 1 s and 1 ns gives 1.000000001s
    // without rounding. The bytes C2 B5 are the micro sign in UTF-8.
    const std::vector<Case> cases = {
        {{20, 0}, "20s"},          {{1, 500000000}, "1.5s"}, {{2, 500000000}, "2.5s"}, {{0, 250000000}, "250ms"},
        {{0, 500000000}, "500ms"}, {{0, 1500}, "1.5\xC2\xB5s"}, {{0, 7}, "7ns"},      {{0, 0}, "0ns"},
        {{1, 1}, "1.000000001s"},  {{0, 1000000}, "1ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

TEST(IdleTimeoutValue, FromSeconds) {
    // The result has two layers: value() throws if the number was refused, and the optional inside
    // is empty when the time-out is switched off.
    auto ok = [](double v) { return idle_timeout_from_seconds(v).value(); };
    EXPECT_FALSE(ok(0.0).has_value());
    EXPECT_FALSE(ok(-0.0).has_value());
    EXPECT_EQ(ok(20.0), (IdleTimeout{20, 0}));
    EXPECT_EQ(ok(0.5), (IdleTimeout{0, 500000000}));
    EXPECT_EQ(ok(0.1), (IdleTimeout{0, 100000000}));
    // Rounds to the nearest nanosecond: 0.6 ns becomes 1, whereas 1e-10 in the refused list is 0.1
    // ns and would become 0.
    EXPECT_EQ(ok(6e-10), (IdleTimeout{0, 1}));
    EXPECT_EQ(ok(2.5), (IdleTimeout{2, 500000000}));
    EXPECT_EQ(ok(1.5e-9), (IdleTimeout{0, 1}));  // the double lies just below 1.5 ns
    // Below half a nanosecond the duration would be zero: refused, not taken for "no time-out".
    for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 18446744073709551616.0, 1e-10,
                       std::numeric_limits<double>::denorm_min()})
        EXPECT_FALSE(idle_timeout_from_seconds(bad)) << bad;
}

TEST(Browser, OpensOnlyWhenEverythingAllows) {
    // Positional, so it depends on the field order. The fourth value, stderr_is_terminal, is the
    // one that must be true.
    BrowserOpenConditions all_clear{false, false, false, true, false, false};
    EXPECT_TRUE(should_open_browser(all_clear));
    for (int i = 0; i < 6; ++i) {
        auto c = all_clear;
        // Points into this round's fresh copy, so exactly one condition differs from all_clear. A
        // failure prints i, the index into this list.
        bool* fields[] = {&c.no_web_app, &c.no_open, &c.non_interactive, &c.stderr_is_terminal, &c.ci_present,
                          &c.browser_is_none};
        *fields[i] = !*fields[i];
        EXPECT_FALSE(should_open_browser(c)) << i;
    }
}

}  // namespace
}  // namespace kestrove
