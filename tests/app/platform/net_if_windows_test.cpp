/*
 * Checks that the interface listing succeeds, names each interface and includes the IPv4 loopback
 * address with its netmask.
 */
#include "app/platform/net_if.h"

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

TEST(ListInterfaceAddresses, ListsTheLoopbackAddressWithItsNetmask) {
    auto records = list_interface_addresses();
    ASSERT_TRUE(records) << records.error().description;
    bool loopback = false;
    for (const auto& record : *records) {
        EXPECT_FALSE(record.interface_name.empty());
        if (!record.is_ipv4) {
            EXPECT_EQ(record.address, 0u);
            EXPECT_EQ(record.netmask, 0u);
        } else if (record.address == 0x7F000001u) {
            loopback = true;
            EXPECT_EQ(record.netmask, 0xFF000000u) << record.interface_name;
        }
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace kestrove::platform
