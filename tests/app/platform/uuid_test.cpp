// Random UUIDs: the RFC 4122 text form, version 4 and variant 10, and no repeats.
#include "app/platform/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

namespace kestrove {
namespace {

constexpr int kCount = 4000;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not the lower-case form
}

TEST(RandomUuid, LowerCaseHyphenatedVersion4Variant10) {
    for (int n = 0; n < kCount; ++n) {
        const std::string id = platform::random_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                ASSERT_EQ(id[i], '-') << id;
            } else {
                ASSERT_GE(hex_value(id[i]), 0) << id;
            }
        }
        ASSERT_EQ(id[14], '4') << id;
        ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
}

TEST(RandomUuid, NoRepeatsAndEveryRandomBitVaries) {
    std::set<std::string> seen;
    // Per bit of the 32 digits: whether it has been seen as 0 and as 1.
    std::array<std::array<bool, 2>, 128> values{};
    for (int n = 0; n < kCount; ++n) {
        const std::string id = platform::random_uuid_v4();
        EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
        std::size_t bit = 0;
        for (char c : id) {
            if (c == '-') continue;
            const int value = hex_value(c);
            for (int b = 3; b >= 0; --b) values[bit++][(value >> b) & 1] = true;
        }
    }
    // Bits 48-51 hold the version, 64-65 the variant; the other 122 are random.
    for (std::size_t bit = 0; bit < values.size(); ++bit) {
        if ((bit >= 48 && bit < 52) || bit == 64 || bit == 65) continue;
        EXPECT_TRUE(values[bit][0] && values[bit][1]) << "bit " << bit << " never changes";
    }
}

}  // namespace
}  // namespace kestrove
