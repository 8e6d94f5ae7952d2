// The value parsers of the command line, case by case.
#include "app/cli/value_parsers.h"
#include "app/core/text_forms.h"
#include "app/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrove {
namespace {

// Calls the readers of option values directly, so accepted forms and exact reasons are checked
// without a command line around them. Successful reads are compared by value and refused ones by
// the reason, which a usage error shows after the option's name. Each listen address refused here
// gives this one reason, while a network target quotes the text it refused and the number readers
// tell several causes apart.
const std::string kListenReason = "expected a port or an IP address with a port";

// A text that reads as a host (or address) and a port.
struct HostPortCase {
    const char* text;
    // The host as stored, without the brackets an IPv6 address has in `text`.
    const char* host;
    // The port that results, which may be a default: the target `printer.local` gives 9100.
    std::uint16_t port;
};

TEST(ParseListenAddress, Accepts) {
    // A bare number is a port on loopback and may have a plus sign or leading zeros, so `009100`
    // is 9100. Port 0 is accepted here, though a network target refuses it.
    const HostPortCase cases[] = {
        {"9105", "127.0.0.1", 9105},   {"0", "127.0.0.1", 0},          {"+9105", "127.0.0.1", 9105},
        {"009100", "127.0.0.1", 9100}, {"0.0.0.0:9100", "0.0.0.0", 9100}, {"[::1]:9100", "::1", 9100},
        {"127.0.0.1:0", "127.0.0.1", 0},
    };
    for (const HostPortCase& c : cases) {
        auto r = parse_listen_address(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->address().to_string(), c.host) << c.text;
        EXPECT_EQ(r->port(), c.port) << c.text;
    }
}

TEST(ParseListenAddress, ZoneIndex) {
    auto r = parse_listen_address("[fe80::1%2]:80");
    ASSERT_TRUE(r);
    // The number after `%` becomes the scope id of the address. Only the numeric form is shown to
    // work: `%eth0` is among the refused texts below.
    EXPECT_EQ(r->address().to_v6().scope_id(), 2u);
    EXPECT_EQ(r->port(), 80);
}

TEST(ParseListenAddress, Rejects) {
    for (const char* text : {"localhost:9100", "127.0.0.1", "65536", "", "::1", "[::1]", "[::1]:", "1.2.3.4:+80",
                             "1.2.3.4:65536", "01.2.3.4:80", "1.2.3:80", "[::1%eth0]:80", " 9100", "-1"}) {
        auto r = parse_listen_address(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), kListenReason) << text;
    }
}

TEST(ParseNetworkTarget, Accepts) {
    const HostPortCase cases[] = {
        {"9100", "127.0.0.1", 9100},       {"printer.local", "printer.local", 9100},
        {"printer.local:9101", "printer.local", 9101}, {"[::1]", "::1", 9100},
        {"[fe80::1]:9101", "fe80::1", 9101}, {"host:+80", "host", 80},
        {"192.168.1.5:65535", "192.168.1.5", 65535},
    };
    for (const HostPortCase& c : cases) {
        auto r = parse_network_target(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
    }
    // The text form puts the brackets back and always names the port in these cases, even when it
    // came from the default.
    EXPECT_EQ(parse_network_target("[fe80::1]:9101")->to_string(), "[fe80::1]:9101");
    EXPECT_EQ(parse_network_target("printer")->to_string(), "printer:9100");
}

TEST(ParseNetworkTarget, RejectsQuotingTheWholeValue) {
    // Port 0 and zone indexes are refused here though a listen address takes them. Names may not
    // hold whitespace, and that includes U+00A0 and U+0085, not just ASCII blanks.
    for (std::string text : {"0", "65536", "printer:0", "printer:", ":9100", "::1", "[::1]x", "[printer]:9100",
                             "my printer", "", "a]b", "[::1", "host:1:2", "tab\there", "nbsp\u00a0x", "x\u0085",
                             "[::1]:0", "[fe80::1%1]"}) {
        auto r = parse_network_target(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "invalid network target " + quoted_form(text) +
                                 "; expected PORT, HOST, HOST:PORT, [IPv6], or [IPv6]:PORT");
    }
    // The loop builds its expectation with quoted_form, so a change there would go unnoticed. This
    // line pins the escaped tab as literal text.
    EXPECT_EQ(parse_network_target("tab\there").error().rfind("invalid network target \"tab\\there\";", 0), 0u);
}

TEST(IntegerOptions, StandardReasons) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reason depends on how far the text gets. 65536 and -1 read as numbers and then fail the
    // range, whereas the twenty-digit values overflow before any range is checked. A sign with no
    // digits is an invalid digit, not an empty string.
    const Case u16[] = {
        {"65536", "65536 is not in 0..=65535"},
        {"-1", "-1 is not in 0..=65535"},
        {"abc", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"99999999999999999999", "number too large to fit in target type"},
        {"-99999999999999999999", "number too small to fit in target type"},
        {"1.0", "invalid digit found in string"},
    };
    for (const Case& c : u16) {
        auto r = parse_u16_option(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.reason) << c.text;
    }
    EXPECT_EQ(*parse_u16_option("+65535"), 65535);
    EXPECT_EQ(*parse_u16_option("0"), 0);
    EXPECT_EQ(*parse_u32_option("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32_option("4294967296").error(), "4294967296 is not in 0..=4294967295");

    EXPECT_EQ(*parse_u64_option("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(*parse_u64_option("+0"), 0u);
    EXPECT_EQ(parse_u64_option("18446744073709551616").error(), "number too large to fit in target type");
    // The 64-bit reader accepts no minus sign, so -1 is an invalid digit here and not out of range
    // as it is for 16 bits.
    EXPECT_EQ(parse_u64_option("-1").error(), "invalid digit found in string");
    EXPECT_EQ(parse_u64_option("").error(), "cannot parse integer from empty string");
}

TEST(FloatOption, Reads) {
    EXPECT_EQ(*parse_f64_option("0.5"), 0.5);
    EXPECT_EQ(*parse_f64_option("20"), 20.0);
    EXPECT_EQ(*parse_f64_option("-3"), -3.0);
    EXPECT_EQ(*parse_f64_option(".5"), 0.5);
    EXPECT_EQ(*parse_f64_option("5."), 5.0);
    EXPECT_EQ(*parse_f64_option("1e3"), 1000.0);
    EXPECT_EQ(*parse_f64_option("+1E-1"), 0.1);
    EXPECT_TRUE(std::isinf(*parse_f64_option("inf")));
    EXPECT_TRUE(std::isinf(*parse_f64_option("-Infinity")));
    // NaN compares unequal even to itself, so it needs isnan instead of an equality check.
    EXPECT_TRUE(std::isnan(*parse_f64_option("NaN")));
    // A number too large for a double reads as infinity and isn't an error.
    EXPECT_TRUE(std::isinf(*parse_f64_option("1e400")));
    // The whole text must be one decimal number: spaces around it, hexadecimal, a NaN payload, a
    // decimal comma and an exponent without digits are all refused.
    for (const char* text : {"abc", "1e", "e5", ".", "0x10", " 1", "1 ", "nan(1)", "1,5", "--1", "infinit"}) {
        auto r = parse_f64_option(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "invalid float literal") << text;
    }
    EXPECT_EQ(parse_f64_option("").error(), "cannot parse float from empty string");
}

}  // namespace
}  // namespace kestrove
