// The plain values read from text, case by case.
#include "app/value_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrove {
namespace {

TEST(ParseUsbId, Accepts) {
    // 0x04B8 is 4*256 + 11*16 + 8 = 1208, so all spellings name one number. U+3000 is a wide
    // space, trimmed like the tab.
    for (const char* text : {"0x04B8", "0x04b8", "1208", "+1208", " 1208 ", "0X4b8", "0x+4b8", "\t1208\u3000",
                             "001208"}) {
        auto r = parse_usb_id(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, 1208) << text;
    }
    EXPECT_EQ(*parse_usb_id("65535"), 65535);
    EXPECT_EQ(*parse_usb_id("0xffff"), 65535);
    EXPECT_EQ(*parse_usb_id("0"), 0);
}

TEST(ParseUsbId, RejectsQuotingTheArgumentAsTyped) {
    // 65536 and 0x10000 are one past the 16-bit range; "4b8" needs its prefix.
    for (std::string text : {"65536", "0x10000", "0x", "-1", "4b8", "", "+", " 0x ", "0x-1", "12 34", "0xg"}) {
        auto r = parse_usb_id(text);
        ASSERT_FALSE(r) << text;
        // The quoted text is untrimmed: " 0x " keeps both spaces.
        EXPECT_EQ(r.error(), "expected a decimal or 0x-prefixed 16-bit USB identifier, found `" + text + "`");
    }
}

}  // namespace
}  // namespace kestrove
