/*
 * Feeds hand-built configuration descriptors to parse_usb_configuration_descriptor and checks the
 * interfaces and endpoints that come out. The tests start from one valid configuration of 69
 * bytes, with its total length filled in by a helper. They then read it as it is, append bytes
 * after its end, or damage one field at a time, which must give no result.
 */
#include "app/platform/usb/usb_descriptors.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrove::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the length into bytes 2 and 3, low byte first, as USB stores wTotalLength: 69 bytes
// become 0x45, 0x00. The input needs at least four bytes.
Bytes with_total(Bytes bytes) {
    bytes[2] = static_cast<std::uint8_t>(bytes.size() & 0xff);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

// A printer on interface 0 (bulk OUT 0x01, bulk IN 0x82, a class-specific descriptor between
// them), an alternate setting 1 of it, and a vendor interface 1 with an interrupt endpoint.
Bytes printer_configuration() {
    return with_total({
        9, 2, 0, 0, 2, 1, 0, 0xc0, 50,        // configuration 1, two interfaces
        9, 4, 0, 0, 2, 7, 1, 2, 0,            // interface 0 alt 0, class 7
        7, 5, 0x01, 0x02, 0x40, 0x00, 0,      // bulk OUT
        5, 0x24, 1, 2, 3,                     // class-specific
        7, 5, 0x82, 0x02, 0x40, 0x00, 0,      // bulk IN
        9, 4, 0, 1, 1, 7, 1, 1, 0,            // interface 0 alt 1
        7, 5, 0x03, 0x02, 0x40, 0x00, 0,
        9, 4, 1, 0, 1, 0xff, 0, 0, 0,         // interface 1, vendor class
        7, 5, 0x84, 0x03, 0x08, 0x00, 10,     // interrupt IN
    });
}

TEST(ParseUsbConfigurationDescriptor, WalksInterfacesAndEndpoints) {
    auto parsed = parse_usb_configuration_descriptor(printer_configuration());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->configuration_value, 1);
    // Each alternate setting is an entry of its own, so there are three entries although the
    // header counts two interfaces: 0 alt 0, 0 alt 1 and 1 alt 0.
    ASSERT_EQ(parsed->interfaces.size(), 3u);
    const auto& printer = parsed->interfaces[0];
    EXPECT_EQ(printer.interface_number, 0);
    EXPECT_EQ(printer.alternate_setting, 0);
    EXPECT_EQ(printer.interface_class, 7);
    // The class-specific descriptor between the two endpoints is stepped over by its length. It
    // neither counts as an endpoint nor ends the interface.
    ASSERT_EQ(printer.endpoints.size(), 2u);
    EXPECT_EQ(printer.endpoints[0].address, 0x01);
    EXPECT_EQ(printer.endpoints[0].attributes, 0x02);
    EXPECT_EQ(printer.endpoints[1].address, 0x82);
    EXPECT_EQ(parsed->interfaces[1].alternate_setting, 1);
    ASSERT_EQ(parsed->interfaces[1].endpoints.size(), 1u);
    EXPECT_EQ(parsed->interfaces[1].endpoints[0].address, 0x03);
    EXPECT_EQ(parsed->interfaces[2].interface_number, 1);
    EXPECT_EQ(parsed->interfaces[2].interface_class, 0xff);
    EXPECT_EQ(parsed->interfaces[2].endpoints[0].attributes, 0x03);
}

TEST(ParseUsbConfigurationDescriptor, BytesAfterTheTotalAreNotRead) {
    Bytes bytes = printer_configuration();
    const std::size_t total = bytes.size();
    // A well-formed descriptor for an interface 5, so nothing but the total can keep it out. There
    // are now 78 bytes, while the total still says 69.
    bytes.insert(bytes.end(), {9, 4, 5, 0, 0, 7, 0, 0, 0});
    bytes[2] = static_cast<std::uint8_t>(total);
    auto parsed = parse_usb_configuration_descriptor(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->interfaces.size(), 3u);
}

TEST(ParseUsbConfigurationDescriptor, MalformedBytesGiveNothing) {
    const Bytes good = printer_configuration();
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes zero_length = good;
    // Offset 9 is the length byte of the first interface descriptor. A walk that advanced by a
    // length of 0 would never move on, and a length of 1 has no room for the type byte.
    zero_length[9] = 0;
    Bytes one_length = good;
    one_length[9] = 1;
    Bytes past_total = good;
    // Offset 62 of 69 is where the last endpoint starts. With length 8 it would end at 70.
    past_total[good.size() - 7] = 8;  // the last endpoint claims a byte beyond the total
    Bytes total_beyond = good;
    total_beyond[2] = static_cast<std::uint8_t>(good.size() + 1);
    Bytes total_short = good;
    // A total of 8 cannot hold the 9-byte header, even though all the bytes are there.
    total_short[2] = 8;
    total_short[3] = 0;
    Bytes not_configuration = good;
    // Byte 1 is the descriptor type, which is 2 for a configuration.
    not_configuration[1] = 1;
    const Case cases[] = {
        {"empty", {}},
        {"shorter than its header", Bytes(good.begin(), good.begin() + 8)},
        {"zero bLength", zero_length},
        {"bLength 1", one_length},
        {"descriptor past wTotalLength", past_total},
        {"wTotalLength beyond the bytes", total_beyond},
        {"wTotalLength shorter than the header", total_short},
        {"not a configuration descriptor", not_configuration},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_usb_configuration_descriptor(c.bytes)) << c.what;
}

}  // namespace
}  // namespace kestrove::platform
