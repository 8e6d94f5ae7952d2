// The values of the printer domain read from text.
#include "app/features/printers/model.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrove {
namespace {

// Converts transport names and CIDR subnets from text and checks the accepted forms against their
// normal spelling, and the rejected ones against an empty result or the exact error message.
TEST(PrinterTransportNames, EachNameReadsBackAsItsTransportAndNothingElseReads) {
    const std::pair<PrinterTransport, const char*> names[] = {{PrinterTransport::Usb, "usb"},
                                                              {PrinterTransport::Network, "network"}};
    for (const auto& [transport, name] : names) {
        EXPECT_EQ(to_string(transport), name);
        EXPECT_EQ(transport_from_text(name), transport) << name;
    }
    // Matching is exact: case, surrounding spaces and partial names all count as different.
    for (const char* other : {"", "USB", "Network", " usb", "usb ", "net", "usbnetwork", "bluetooth"})
        EXPECT_EQ(transport_from_text(other), std::nullopt) << other;
}

TEST(ParseCidrSubnet, AcceptsAndClearsHostBits) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"10.42.0.0/24", "10.42.0.0/24"}, {"10.42.0.77/24", "10.42.0.0/24"}, {" 192.168.1.0 / 24 ", "192.168.1.0/24"},
        {"1.2.3.4/0", "0.0.0.0/0"},       {"1.2.3.4/32", "1.2.3.4/32"},      {"10.0.0.0/+08", "10.0.0.0/8"},
    };
    for (const Case& c : cases) {
        auto r = parse_cidr_subnet(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->to_string(), c.shown);
    }
}

TEST(ParseCidrSubnet, Rejects) {
    for (std::string text : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "/24", "10.0.0/24", "10.0.0.0/x", "localhost/24",
                             "10.0.0.0/24/1", "256.0.0.0/8", "10.0.0.0/-1"}) {
        auto r = parse_cidr_subnet(text);
        ASSERT_FALSE(r) << text;
        // The message quotes the input unchanged, whichever part was wrong.
        EXPECT_EQ(r.error(), "expected CIDR notation such as 10.42.0.0/24, found `" + text + "`");
    }
}

}  // namespace
}  // namespace kestrove
