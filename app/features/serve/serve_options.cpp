/*
 * Turns a number of seconds into an exact idle time-out, prints durations, composes the start-up
 * lines and decides about opening a browser. A duration passes from idle_timeout_from_seconds,
 * where absence means no time-out, through the banner structs to format_duration. The browser rule
 * is split in two: browser_environment reads the environment, and should_open_browser judges the
 * completed conditions.
 */
#include "app/features/serve/serve_options.h"
#include "app/core/text_forms.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/http/listen.h"

namespace kestrove {

namespace {

// A positive finite `value` below 2^64 as whole seconds and nanoseconds, rounded to the nearest
// nanosecond (ties to even).
IdleTimeout nearest_duration(double value) {
    // Exact: value = mantissa * 2^exponent with a 53-bit integer mantissa.
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1), so scaling by 2^53 loses no bits. For 1.5 it is 0.75
    // with exponent 1, which leaves a shift of 52: seconds become 1, the remainder 2^51, and the
    // nanoseconds 500000000.
    const double fraction = std::frexp(value, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    // Values from 2^52 up have no fractional part. Being below 2^64 they shift by at most 11, so
    // the 53-bit mantissa still fits in 64 bits.
    if (exponent >= 0) return IdleTimeout{mantissa << exponent, 0};
    const int shift = -exponent;
    std::uint64_t seconds = 0;
    unsigned __int128 frac = mantissa;
    // Shifting a 64-bit integer by 64 or more is undefined. From there on the mantissa is all
    // fraction, so the initial values already hold.
    if (shift < 64) {
        seconds = mantissa >> shift;
        frac = mantissa & ((std::uint64_t{1} << shift) - 1);
    }
    // Leaving here also keeps the 128-bit shifts below in range. The product after it needs at
    // most 83 bits.
    if (shift > 100) return IdleTimeout{seconds, 0};  // far below half a nanosecond
    const unsigned __int128 scaled = frac * 1000000000u;
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
    auto nanos = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 rest = scaled & (one - 1);
    const unsigned __int128 half = one >> 1;
    // A tie goes to the even neighbour: 2^-10 s is 976562.5 ns and stays at 976562, while 3 *
    // 2^-10 s is 2929687.5 ns and becomes 2929688.
    if (rest > half || (rest == half && (nanos & 1))) ++nanos;
    // Rounding can fill the second: 0.9999999999 gives 1000000000 ns, which is carried over as 1 s
    // and 0 ns.
    if (nanos >= 1000000000) {
        nanos -= 1000000000;
        ++seconds;
    }
    return IdleTimeout{seconds, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

Result<std::optional<IdleTimeout>, IdleTimeoutError> idle_timeout_from_seconds(double value) {
    if (value == 0.0) return std::optional<IdleTimeout>{};
    // The negated comparison also catches NaN, for which every ordering test is false. The upper
    // limit is 2^64, the first value whose seconds would not fit.
    if (!(value > 0.0) || !std::isfinite(value) || value >= 18446744073709551616.0)
        return Unexpected(IdleTimeoutError::NotPositive);
    // Below half a nanosecond the duration is zero, which would read as "no time-out" while
    // every pause between reads ended a job.
    const IdleTimeout duration = nearest_duration(value);
    // For example, 4e-10 fails here, while 6e-10 rounds up to 1 ns and passes.
    if (duration.seconds == 0 && duration.nanos == 0) return Unexpected(IdleTimeoutError::NotPositive);
    return std::optional<IdleTimeout>(duration);
}

namespace {

// integer + "." + the fraction's digits without trailing zeros (none when it is zero).
std::string decimal(std::uint64_t integer, std::uint64_t fraction, int digits) {
    std::string text = std::to_string(integer);
    if (fraction == 0) return text;
    // Padding keeps the leading zeros that carry place value: 50000000 ns with 9 digits becomes
    // "050000000", then "05", so 1.05 s does not read as 1.5.
    auto frac = fmt::format("{:0{}}", fraction, digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return text + "." + frac;
}

}  // namespace

// Picks the largest unit with a non-zero whole part. The digit count passed along must match the
// divisor: 1500000 ns splits into 1 and 500000 of 6 digits, giving "1.5ms".
std::string format_duration(const IdleTimeout& d) {
    if (d.seconds > 0) return decimal(d.seconds, d.nanos, 9) + "s";
    if (d.nanos >= 1000000) return decimal(d.nanos / 1000000, d.nanos % 1000000, 6) + "ms";
    if (d.nanos >= 1000) return decimal(d.nanos / 1000, d.nanos % 1000, 3) + "\xC2\xB5s";
    return std::to_string(d.nanos) + "ns";
}

namespace {

// Appends one line per pair: the label padded with spaces to `width`, a space, the value.
void align_labeled_lines(const std::vector<std::pair<std::string, std::string>>& rows, std::size_t width,
                         std::vector<std::string>& out) {
    for (const auto& [label, value] : rows) {
        std::string line = label;
        if (line.size() < width) line.append(width - line.size(), ' ');
        line += ' ';
        line += value;
        out.push_back(std::move(line));
    }
}

}  // namespace

boost::asio::ip::tcp::endpoint browser_endpoint(const boost::asio::ip::tcp::endpoint& bound) {
    namespace ip = boost::asio::ip;
    if (!bound.address().is_unspecified()) return bound;
    const ip::address loopback =
        bound.address().is_v6() ? ip::address(ip::address_v6::loopback()) : ip::address(ip::address_v4::loopback());
    return {loopback, bound.port()};
}

std::vector<std::string> serve_banner_lines(const std::optional<BannerWeb>& web,
                                            const std::optional<BannerVirtualPrinter>& virtual_printer) {
    std::vector<std::string> lines;
    // Tests the bound address rather than the browser's, because browser_endpoint turns a wildcard
    // into loopback and would hide the exposure.
    if (web && !is_loopback_address(web->address.address()))
        lines.push_back("warning: receipt data is exposed beyond loopback on " + socket_address_text(web->address));
    std::vector<std::pair<std::string, std::string>> rows;
    if (virtual_printer) {
        const auto timeout =
            virtual_printer->idle_timeout ? format_duration(*virtual_printer->idle_timeout) : std::string("disabled");
        rows.emplace_back("Virtual IP printer:",
                          socket_address_text(virtual_printer->address) + " (Idle timeout: " + timeout + ")");
    }
    if (web && web->web_app) {
        rows.emplace_back("Web app:", "http://" + socket_address_text(web->address) + "/");
        if (const auto open = browser_endpoint(web->address); open != web->address)
            rows.emplace_back("Open in a browser:", "http://" + socket_address_text(open) + "/");
    }
    if (web) rows.emplace_back("API:", "http://" + socket_address_text(web->address) + "/api");
    // Measured once all rows exist, so values line up whichever rows are present. With the printer
    // row the width is 19, and "API:" gets 15 spaces before the separator.
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    align_labeled_lines(rows, width, lines);
    if (virtual_printer) {
        lines.emplace_back("To render a job through the virtual printer, run:");
        lines.push_back("`kestrove print file.hex --network " + socket_address_text(virtual_printer->address) + "`");
    }
    lines.emplace_back("Press Ctrl+C to stop.");
    return lines;
}

bool should_open_browser(const BrowserOpenConditions& c) {
    return !c.no_web_app && !c.no_open && !c.non_interactive && c.stderr_is_terminal && !c.ci_present &&
           !c.browser_is_none;
}

// Fills just the two environment fields. The caller must set the rest: stderr_is_terminal stays
// false by default, which alone keeps the browser closed.
BrowserOpenConditions browser_environment() {
    BrowserOpenConditions c;
    c.ci_present = std::getenv("CI") != nullptr;
    const char* browser = std::getenv("BROWSER");
    c.browser_is_none = browser != nullptr && std::strcmp(browser, "none") == 0;
    return c;
}

}  // namespace kestrove
