// The strict JSON reader of profile packs: what it takes for JSON, and what it shows of it.
#include "app/features/profiles/json_cursor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrove::profiles {
namespace {

// Passes when one value is read and finish() then accepts what is left. For "[1] [2]" skip_value()
// gets through the first array, so it is finish() that has to refuse the second. The && keeps
// finish() from running after a failed read.
bool reads_whole(std::string_view text) {
    JsonCursor cursor(text);
    return cursor.skip_value().has_value() && cursor.finish().has_value();
}

TEST(JsonCursor, TakesForJsonWhatAnotherReaderTakes) {
    // Each text is judged alike by the cursor and by nlohmann's reader.
    const std::vector<std::string> texts = {
        "0", "-0", "12", "01", "-", "1.", ".5", "1.5e", "1e+", "1E-2", "-1.25e+10", "+1", "0x10",
        "true", "tru", "false", "null", "nul", "NaN", "Infinity",
        R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\uD83D\uDE00")", R"("\uD83D")", R"("\uDE00")",
        R"("\uD83Dx")", R"("\u00g0")", R"("\x41")", R"("unterminated)", "\"tab\there\"", "\"nul\x01\"",
        "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"",
        "[]", "[1,2]", "[1,]", "[,1]", "[1 2]", "[", "]", "{}", R"({"a":1})", R"({"a":1,})", R"({"a" 1})",
        R"({a:1})", R"({"a":1 "b":2})", R"({"a":{"b":[null,{"c":[]}]}})", " \t\r\n[ 1 , 2 ]\n ", "\v1", "\f1",
        "[1] [2]", "1 x", "", "   ", "/* no */ 1", "'a'",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // The expected verdict is worked out by nlohmann at run time, so a new text joins the list
        // without a hand-written answer. What is checked is agreement, both on taking and on
        // refusing.
        EXPECT_EQ(reads_whole(text), nlohmann::json::accept(text));
    }
}

TEST(JsonCursor, ShowsEveryKeyItsDecodedTextAndWhetherItHeldEscapes) {
    JsonCursor cursor(R"({"a":"x\u00e9\n","a":1.50e+3,"\u0062":[true,null]})");
    ASSERT_TRUE(cursor.begin_object().has_value());
    JsonString key;
    ASSERT_TRUE(cursor.next_key(key).value());
    EXPECT_EQ(key.text, "a");
    EXPECT_FALSE(key.had_escape);
    const auto text = cursor.read_string();
    EXPECT_EQ(text->text, "x\xC3\xA9\n");
    EXPECT_TRUE(text->had_escape);
    // A second "a": a reader that folds keys would hide it.
    ASSERT_TRUE(cursor.next_key(key).value());
    EXPECT_EQ(key.text, "a");
    EXPECT_EQ(cursor.read_number().value(), "1.50e+3");  // as written
    ASSERT_TRUE(cursor.next_key(key).value());
    EXPECT_EQ(key.text, "b");
    EXPECT_TRUE(key.had_escape);
    EXPECT_EQ(cursor.peek().value(), JsonTokenKind::Array);
    ASSERT_TRUE(cursor.begin_array().has_value());
    ASSERT_TRUE(cursor.next_element().value());
    EXPECT_TRUE(cursor.read_bool().value());
    ASSERT_TRUE(cursor.next_element().value());
    EXPECT_TRUE(cursor.read_null().has_value());
    // The false answer also steps past the closing bracket: the next call goes straight back to
    // the outer object, with no separate call to end the array. The false from next_key() closes
    // the object in the same way, which lets finish() succeed.
    EXPECT_FALSE(cursor.next_element().value());
    EXPECT_FALSE(cursor.next_key(key).value());
    EXPECT_TRUE(cursor.finish().has_value());
}

TEST(JsonCursor, RefusesNestingFromItsLimitOnAndSaysWhere) {
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Uses the cursor's default limit, under which 127 levels must still be read.
    EXPECT_TRUE(reads_whole(nested(127)));
    const auto too_deep = nested(128);
    JsonCursor deep(too_deep, 128);
    const auto read = deep.skip_value();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, JsonReadErrorKind::RecursionLimitExceeded);
    EXPECT_EQ(read.error().line, 1U);
    // Columns count from 1 and the text is all brackets, so column 128 is the 128th '[', the first
    // one over the limit.
    EXPECT_EQ(read.error().column, 128U);
    // Closed containers give their levels back.
    EXPECT_TRUE(reads_whole("[" + std::string(300, ' ') + nested(100) + "," + nested(126) + "]"));
}

TEST(JsonCursor, NamesTheLineAndColumnOfAFault) {
    JsonCursor cursor("{\n  \"a\": tru\n}");
    const auto read = cursor.skip_value();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, JsonReadErrorKind::MalformedJson);
    EXPECT_EQ(read.error().line, 2U);
    EXPECT_GE(read.error().column, 8U);
}

}  // namespace
}  // namespace kestrove::profiles
