#pragma once
// The web half of the start of `serve`: the idle time-out as a duration, the start-up lines,
// the rule for opening the browser, and binding the web listener.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/features/capture/idle_timeout.h"
#include "render/result.h"

namespace kestrove {

// The ports `--listen` and `--web-listen` try in turn when given without an address.
inline constexpr std::uint16_t kRawFirstPort = 9100, kRawLastPort = 9109;
inline constexpr std::uint16_t kWebFirstPort = 9000, kWebLastPort = 9099;

enum class IdleTimeoutError { NotPositive };

// 0 and -0: no time-out. A positive finite value below 2^64 seconds: that duration, rounded to
// the nearest nanosecond (ties to even). Anything else fails, a value that rounds to 0ns too.
Result<std::optional<IdleTimeout>, IdleTimeoutError> idle_timeout_from_seconds(double seconds);

// The short form of a duration: "20s", "1.5s", "250ms", "3µs", "7ns" (trailing zeros dropped).
std::string format_duration(const IdleTimeout& duration);

struct BannerWeb {
    boost::asio::ip::tcp::endpoint address;
    bool web_app = true;
};
struct BannerVirtualPrinter {
    boost::asio::ip::tcp::endpoint address;
    std::optional<IdleTimeout> idle_timeout;
};

// Where a browser on this machine reaches a web server bound to `bound`: that address, or for a
// wildcard (0.0.0.0, ::) the loopback address of its family with the bound port. A wildcard is
// no address to connect to: Windows refuses it (WSAEADDRNOTAVAIL).
boost::asio::ip::tcp::endpoint browser_endpoint(const boost::asio::ip::tcp::endpoint& bound);

// The start-up lines of `serve`, without line ends. A web app on a wildcard address also gets
// the line with the address to open it at.
std::vector<std::string> serve_banner_lines(const std::optional<BannerWeb>& web,
                                            const std::optional<BannerVirtualPrinter>& virtual_printer);

struct BrowserOpenConditions {
    bool no_web_app = false;
    bool no_open = false;
    bool non_interactive = false;
    bool stderr_is_terminal = false;
    bool ci_present = false;
    bool browser_is_none = false;
};
// Whether `serve` opens the browser: all conditions must allow it.
bool should_open_browser(const BrowserOpenConditions& conditions);
// The conditions from the environment: CI present (any value), BROWSER exactly "none".
BrowserOpenConditions browser_environment();

}  // namespace kestrove
