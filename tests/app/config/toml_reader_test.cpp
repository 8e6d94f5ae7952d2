#include "app/config/toml_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrove {
namespace {

using ::testing::HasSubstr;

TEST(TomlReader, OutOfRangeNumbers) {
    const std::pair<std::string, std::string> cases[] = {
        {"a = 9223372036854775807\n", ""},
        {"a = 9223372036854775808\n", "u64 value was too large at line 1 column"},
        {"a = 18446744073709551615\n", "u64 value was too large"},
        {"a = 18446744073709551616\n", "invalid type: integer `18446744073709551616` as i128"},
        {"a = 0x1_0000_0000_0000_0000\n", "invalid type: integer"},
        {"a = 1" + std::string(40, '0') + "\n", "integer number overflowed"},
        {"a = 1e400\n", "floating-point number overflowed at line 1"},
        {"a = 1\na = 2\n", "at line 2 column"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = parse_toml_document(text);
        if (message.empty()) {
            EXPECT_TRUE(parsed.has_value()) << text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << text;
            EXPECT_THAT(parsed.error(), HasSubstr(message)) << text;
        }
    }
}

TEST(TomlReader, RecordFields) {
    const auto fields = {std::string_view("schema_version"), std::string_view("name"), std::string_view("profile")};
    const auto read = [&](std::string_view text, UnknownFields unknown) {
        return read_toml_record(text, fields, {"schema_version", "name"}, unknown);
    };
    EXPECT_TRUE(read("schema_version = 1\nname = \"x\"\n", UnknownFields::refuse).has_value());
    EXPECT_EQ(read("schema_version = 1\n", UnknownFields::refuse).error(), "missing field `name` at line 1 column 1");
    EXPECT_EQ(read("schema_version = 1\nname = \"x\"\ncolour = 2\n", UnknownFields::refuse).error(),
              "unknown field `colour`, expected one of `schema_version`, `name`, `profile` at line 3 column 10");
    EXPECT_TRUE(read("schema_version = 1\nname = \"x\"\ncolour = 2\n", UnknownFields::ignore).has_value());
    EXPECT_EQ(read_toml_record("b = 1\n", {"a", "c"}, {}, UnknownFields::refuse).error(),
              "unknown field `b`, expected `a` or `c` at line 1 column 5");
}

}  // namespace
}  // namespace kestrove
