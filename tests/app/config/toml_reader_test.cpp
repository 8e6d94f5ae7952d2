/*
 * Pins which TOML texts parse_toml_document takes and how it words and places its refusals. Tables
 * of texts run through loops that compare either the error or the parsed value, and the nesting
 * texts are generated because they run to many thousands of characters. Refusals are matched by
 * substring, except for the nesting limit and read_toml_record, whose messages are compared whole.
 * Lines and columns count from one, so editing a text moves the numbers expected of it.
 */
#include "app/config/toml_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <span>
#include <string>

namespace kestrove {
namespace {

using ::testing::HasSubstr;

// Each text (first) is refused with an error that holds its message (second).
void expect_refused(std::span<const std::pair<std::string, std::string>> cases) {
    for (const auto& [text, message] : cases) {
        const auto parsed = parse_toml_document(text);
        // Leaves this helper at the first accepted text, since there is no error to compare then;
        // the texts after it go unchecked.
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_THAT(parsed.error(), HasSubstr(message)) << text;
    }
}

// The wording changes with the size of the integer. 9223372036854775807 is the largest signed
// 64-bit value and parses; from there up to 18446744073709551615 the number still fits 64 unsigned
// bits, and one more gives the i128 wording, in decimal or hexadecimal. A one with forty zeros is
// past even 128 bits, and 1e400 is past the range of a double, which ends near 1.8e308.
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
        // A case without a message is one that must parse.
        if (message.empty()) {
            EXPECT_TRUE(parsed.has_value()) << text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << text;
            EXPECT_THAT(parsed.error(), HasSubstr(message)) << text;
        }
    }
}

// A count of zero gives an empty string. dotted subtracts one from an unsigned count before
// calling this, so it needs at least one part.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// "a.a.a...a" with `parts` parts.
std::string dotted(std::size_t parts) { return repeated("a.", parts - 1) + "a"; }

// Deep nesting is refused by position before the document is built; the library itself
// would recurse once per level and run out of stack long before 31,000 levels.
TEST(TomlReader, NestingIsBounded) {
    const std::size_t huge = 31000;
    // Each position is that of level 128. Part n of a dotted key starts at column 2n - 1, so part
    // 128 is at column 255, and a header's bracket shifts it to 256. A [[...]] header counts one
    // level more, as does an open table, and levels add up: a header of 100 parts leaves 27 for
    // the keys below it, so part 28 fails at column 55. Keys of inline tables and values inside
    // arrays count too: the bracket at column 132 lies under one key and 127 arrays.
    const std::pair<std::string, std::string> refused[] = {
        {dotted(huge) + " = 1\n", "at line 1 column 255"},
        {"[" + dotted(huge) + "]\n", "at line 1 column 256"},
        {"[[" + dotted(huge) + "]]\n", "at line 1 column 255"},
        {"x = 1\n[t]\n" + dotted(huge) + " = 1\n", "at line 3 column 253"},
        {"[" + dotted(100) + "]\n" + dotted(100) + " = 1\n", "at line 2 column 55"},
        {"a = " + repeated("{b = ", huge) + "1" + repeated("}", huge) + "\n", "at line 1 column 636"},
        {"a = " + repeated("[", huge) + repeated("]", huge) + "\n", "at line 1 column 132"},
        {"a = [\n" + repeated("[\n", huge) + "\n", "at line 128 column 1"},
        {"a = {\n" + repeated(" b = {\n", huge) + "\n", "at line 128 column 2"},
        {"\"q\".'r'." + dotted(200) + " = 1\n", "at line 1 column 259"},
        {dotted(kMaxTomlNesting + 1) + " = 1\n", "at line 1 column 255"},
        {"[" + dotted(kMaxTomlNesting) + "]\nb = 1\n", "at line 2 column 1"},
    };
    for (const auto& [text, position] : refused) {
        const auto parsed = parse_toml_document(text);
        ASSERT_FALSE(parsed.has_value()) << text.substr(0, 80);
        // The whole message is compared, with the limit written out as 127. A change of
        // kMaxTomlNesting therefore means working out this text and the fixed positions above
        // again.
        EXPECT_EQ(parsed.error(), "Error while parsing document: nesting is deeper than 127 levels " + position)
            << text.substr(0, 80);
    }
    // The first three reach exactly the limit: 127 parts in a key, 127 in a header, and 126 in a
    // header plus the key below it.
    const std::string accepted[] = {
        dotted(kMaxTomlNesting) + " = 1\n",
        "[" + dotted(kMaxTomlNesting) + "]\n",
        "[" + dotted(kMaxTomlNesting - 1) + "]\nb = 1\n",
        "a = " + repeated("[", kMaxTomlNesting - 1) + repeated("]", kMaxTomlNesting - 1) + "\n",
        // Dots and brackets inside strings, comments and values are not nesting.
        "a = \"" + repeated("[{.", 20000) + "\"\nb = '" + repeated(".", 20000) + "'\n# " + repeated("[.", 20000) +
            "\nc = \"\"\"\n" + repeated("a.[", 20000) + "\"\"\"\nd = [" + repeated("1.5, ", 20000) + "]\n",
        "[\"" + repeated(".", 20000) + "\"]\n",
    };
    for (const auto& text : accepted) {
        EXPECT_TRUE(parse_toml_document(text).has_value()) << text.substr(0, 80);
        EXPECT_TRUE(toml_precheck_follows(text)) << text.substr(0, 80);
    }
}

// A fault before the deep part is the one reported, in the library's own words.
TEST(TomlReader, EarlierFaultWinsOverDeepNesting) {
    const auto parsed = parse_toml_document("a = 1\na = 2\n" + dotted(31000) + " = 1\n");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error(), HasSubstr("cannot redefine existing integer 'a'"));
    EXPECT_THAT(parsed.error(), HasSubstr("at line 2 column"));
}

// TOML 1.1.0 documents are read; what the library's 1.1 mode takes beyond 1.1.0 is refused.
TEST(TomlReader, ReadsTomlOneOneDocuments) {
    struct Case {
        std::string text;
        std::string key;
        std::string printed;  // the value as the library prints it
    };
    // Values are compared as printed, which shows what was understood: \x41 is A, \xe9 becomes the
    // two UTF-8 bytes of U+00E9, and a time given without seconds gets :00.
    const Case cases[] = {
        {"s = \"\\x41\\x7e\\xe9\"\n", "s", "'A~\xC3\xA9'"},
        {"s = \"\\e[1m\"\n", "s", "\"\\u001B[1m\""},
        {"s = \"\"\"\\x41\\e\"\"\"\n", "s", "\"A\\u001B\""},
        {"t = {\n  a = 1,\n  b = \"x\", # note\n}\n", "t", "{ a = 1, b = 'x' }"},
        {"t = { a = 1, }\n", "t", "{ a = 1 }"},
        {"t = {\n}\n", "t", "{}"},
        {"t = 07:32\n", "t", "07:32:00"},
        {"d = 1979-05-27T07:32\n", "d", "1979-05-27T07:32:00"},
        {"d = 1979-05-27 07:32Z\n", "d", "1979-05-27T07:32:00Z"},
        {"d = 1979-05-27T07:32-07:00\n", "d", "1979-05-27T07:32:00-07:00"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_toml_document(c.text);
        // The error is streamed only when the assertion fails, which is the case in which parsed
        // holds one.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        const toml::node* node = parsed->get(c.key);
        ASSERT_NE(node, nullptr) << c.text;
        std::ostringstream printed;
        // A node's concrete type is known only inside visit, hence the generic lambda.
        node->visit([&](const auto& value) { printed << value; });
        EXPECT_EQ(printed.str(), c.printed) << c.text;
    }
    // Bare keys are ASCII only, and the column is that of the first offending character: in
    // [a.\xD0\xBA the bracket, the letter and the dot take columns 1 to 3. For a hexadecimal float
    // it is the start of the value, its sign included.
    const std::pair<std::string, std::string> refused[] = {
        {"\xC3\xA9 = 1\n", "saw '\xC3\xA9' at line 1 column 1"},
        {"a\xC3\xA9 = 1\n", "saw '\xC3\xA9' at line 1 column 2"},
        {"[a.\xD0\xBA\xD0\xBB]\n", "saw '\xD0\xBA' at line 1 column 4"},
        {"a+b = 1\n", "saw '+' at line 1 column 2"},
        {"t = { +a = 1 }\n", "saw '+' at line 1 column 7"},
        {"f = 0x1p3\n", "hexadecimal floating-point values are not part of TOML 1.1.0 at line 1 column 5"},
        {"f = [1, -0x1.8p1]\n", "hexadecimal floating-point values are not part of TOML 1.1.0 at line 1 column 9"},
        // A header without a key character where toml++ assumes one.
        {"[[[a]]]\n", "saw '[' at line 1 column 3"},
        {"[[ [a]]\n", "saw '[' at line 1 column 4"},
        {"[(]\n", "saw '(' at line 1 column 2"},
        {"[\n", "saw '\\u000A' at line 1 column 2"},
        {"[ [a]\n", "brackets must be contiguous"},
        {"[ ]\n", "blank bare keys"},
        {"s = \"\\x4\"\n", "at line 1"},
        {"t = { a = 1,, }\n", "at line 1"},
        {"t = 7:32\n", "at line 1"},
    };
    expect_refused(refused);
}

// toml++ asks a faulty white-space test about some non-ASCII characters (undefined behaviour):
// outside strings and comments they are refused, and the one place valid TOML puts them in
// reach of that test, after a line-ending backslash, still reads as the same string.
TEST(TomlReader, NonAsciiWhereTheLibraryStumbles) {
    // A backslash at the end of a line drops the line break and all white space up to the next
    // character, blank lines included.
    const std::pair<std::string, std::string> read[] = {
        {"a = \"\"\"x\\\n    \xC3\xA9y\"\"\"\n", "x\xC3\xA9y"},
        {"a = \"\"\"x\\\n\n  \xF0\x9F\x98\x80\"\"\"\n", "x\xF0\x9F\x98\x80"},
        {"a = \"\xC3\xA9\\t\" # \xC3\xA9\n", "\xC3\xA9\t"},
    };
    for (const auto& [text, value] : read) {
        const auto parsed = parse_toml_document(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->get("a")->value<std::string>(), value) << text;
    }
    // In the first two the backslash is not followed by a line break, with or without spaces
    // between, so it does not continue the line.
    const std::pair<std::string, std::string> refused[] = {
        {"a = \"\"\"x\\\xC3\xA9\"\"\"\n", "saw '\xC3\xA9' at line 1 column 10"},
        {"a = \"\"\"x\\  \xC3\xA9\"\"\"\n", "saw '\xC3\xA9' at line 1 column 12"},
        {"a = 1\xC3\xA9\n", "saw '\xC3\xA9' at line 1 column 6"},
        {"b \xC3\xA9 = 1\n", "saw '\xC3\xA9' at line 1 column 3"},
        {"d = 1979-05-27T\xC3\xA9\n", "at line 1 column"},
        {"[\"\"\"x\\\n \xC3\xA9\"\"\"]\n", "at line"},
        // A broken value and a comment after it that toml++ read into (found by the fuzzer): its own
        // error, which comes first.
        {"s=2\"\\x-15-sd 2#\xEF\xBB\x88", "could not determine value type at line 1 column 3"},
    };
    expect_refused(refused);
}

TEST(TomlReader, RecordFields) {
    // The order matters: the unknown-field message lists the names as they stand here. Only
    // profile may be left out, as read requires the other two.
    const auto fields = {std::string_view("schema_version"), std::string_view("name"), std::string_view("profile")};
    const auto read = [&](std::string_view text, UnknownFields unknown) {
        return read_toml_record(text, fields, {"schema_version", "name"}, unknown);
    };
    EXPECT_TRUE(read("schema_version = 1\nname = \"x\"\n", UnknownFields::refuse).has_value());
    EXPECT_EQ(read("schema_version = 1\n", UnknownFields::refuse).error(), "missing field `name` at line 1 column 1");
    // The position is that of the value, not of the key: in "colour = 2" the 2 is at column 10.
    EXPECT_EQ(read("schema_version = 1\nname = \"x\"\ncolour = 2\n", UnknownFields::refuse).error(),
              "unknown field `colour`, expected one of `schema_version`, `name`, `profile` at line 3 column 10");
    EXPECT_TRUE(read("schema_version = 1\nname = \"x\"\ncolour = 2\n", UnknownFields::ignore).has_value());
    // With two known names the message says "a or c" instead of "one of".
    EXPECT_EQ(read_toml_record("b = 1\n", {"a", "c"}, {}, UnknownFields::refuse).error(),
              "unknown field `b`, expected `a` or `c` at line 1 column 5");
}

}  // namespace
}  // namespace kestrove
