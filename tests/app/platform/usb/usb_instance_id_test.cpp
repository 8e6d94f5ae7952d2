/*
 * Checks how Windows device instance identifiers are split into USB vendor, product, interface and
 * instance parts, and which ones are refused. The accepted forms are compared field by field with
 * the expected struct. The refused ones differ from a valid identifier mostly in one detail, and a
 * last test tells root hubs from other nodes.
 */
#include "app/platform/usb/usb_instance_id.h"

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

TEST(ParseUsbInstanceId, DevicesAndFunctions) {
    struct Case {
        const char* id;
        UsbInstanceId expected;
    };
    // The last field repeats the instance part when that can be a serial number, as ABC123 can. It
    // is empty for a function with an MI_ part and for an instance part with & in it. All numbers
    // are hexadecimal, so MI_0A is interface 10.
    const Case cases[] = {
        {"USB\\VID_0416&PID_5011\\ABC123", {0x0416, 0x5011, std::nullopt, "ABC123", "ABC123"}},
        {"USB\\VID_0416&PID_5011&MI_00\\7&1A2B&0&0000", {0x0416, 0x5011, 0, "7&1A2B&0&0000", std::nullopt}},
        {"USB\\VID_04B8&PID_0202&MI_0A\\6&3F&0&0001", {0x04b8, 0x0202, 0x0a, "6&3F&0&0001", std::nullopt}},
        // A device without a usable serial number gets generated fields.
        {"USB\\VID_04B8&PID_0E28\\5&2E1C9D8&0&3", {0x04b8, 0x0e28, std::nullopt, "5&2E1C9D8&0&3", std::nullopt}},
        // The fixed parts in any letter case; the instance part as it is.
        {"usb\\vid_1a86&pid_7584\\Serial-9", {0x1a86, 0x7584, std::nullopt, "Serial-9", "Serial-9"}},
        {"USB\\VID_FFFF&PID_0000\\0", {0xffff, 0x0000, std::nullopt, "0", "0"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_usb_instance_id(c.id);
        ASSERT_TRUE(parsed) << c.id;
        EXPECT_EQ(*parsed, c.expected) << c.id;
    }
}

TEST(ParseUsbInstanceId, OtherNodesAreNotUsbDevices) {
    // Digit counts are exact: four for VID_ and PID_, two for MI_. PID_-011 has the right length,
    // but a general number parser could take the sign, so each character has to be a hexadecimal
    // digit.
    const char* ids[] = {
        "",
        "USB\\ROOT_HUB30\\4&2F3B&0&0",
        "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
        "HID\\VID_046D&PID_C52B&MI_00\\7&1A&0&0000",
        "USB\\VID_0416&PID_5011",              // no instance part
        "USB\\VID_0416&PID_5011\\",            // empty instance part
        "USB\\VID_0416&PID_5011\\A\\B",        // one level too many
        "USB\\VID_416&PID_5011\\ABC",          // three digits
        "USB\\VID_04166&PID_5011\\ABC",        // five digits
        "USB\\VID_04G6&PID_5011\\ABC",         // not hexadecimal
        "USB\\VID_0416&PID_-011\\ABC",
        "USB\\VID_0416&PID_5011&MI_0\\ABC",    // one digit
        "USB\\VID_0416&PID_5011&MI_000\\ABC",  // three digits
        "USB\\VID_0416&PID_5011&REV_0100\\ABC",
        "USB\\VID_0416\\ABC",
    };
    for (const char* id : ids) EXPECT_FALSE(parse_usb_instance_id(id)) << id;
}

// The name may go on after ROOT_HUB, as in ROOT_HUB30, and letter case does not matter. USB\ROOT
// alone is too short to match.
TEST(IsUsbRootHubId, NamesOnlyRootHubs) {
    EXPECT_TRUE(is_usb_root_hub_id("USB\\ROOT_HUB30\\4&2F3B&0&0"));
    EXPECT_TRUE(is_usb_root_hub_id("usb\\root_hub\\4&1&0"));
    EXPECT_FALSE(is_usb_root_hub_id("USB\\VID_0416&PID_5011\\ABC123"));
    EXPECT_FALSE(is_usb_root_hub_id("PCI\\VEN_8086&DEV_A36D\\3&1&0&A0"));
    EXPECT_FALSE(is_usb_root_hub_id("USB\\ROOT"));
}

}  // namespace
}  // namespace kestrove::platform
