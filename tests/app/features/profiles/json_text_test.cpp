#include "app/features/profiles/json_text.h"

#include "app/config/toml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrove {
namespace {

struct QuotedCase {
    std::string_view text;
    std::string_view json;
    std::string_view toml;
};

// The JSON and TOML forms share the short escapes and differ in DEL and the case of \u digits.
TEST(JsonText, JsonAndTomlStringsShareEscapesButKeepTheirOwnRules) {
    using namespace std::string_view_literals;
    const QuotedCase cases[] = {
        {"plain", R"("plain")", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        {"\x01\x1b\x1f"sv, R"("\u0001\u001b\u001f")", R"("\u0001\u001B\u001F")"},
        {"\x00"sv, R"("\u0000")", R"("\u0000")"},
        {"\x7f"sv, "\"\x7f\"", R"("\u007F")"},
        {"caf\xc3\xa9 \xff"sv, "\"caf\xc3\xa9 \xff\"", "\"caf\xc3\xa9 \xff\""},
    };
    for (const QuotedCase& c : cases) {
        std::string json;
        profiles::append_json_string(json, c.text);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(toml_basic_string(c.text), c.toml);
    }
}

}  // namespace
}  // namespace kestrove
