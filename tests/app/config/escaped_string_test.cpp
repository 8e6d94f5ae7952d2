// The double-quoted strings of the program's JSON and TOML writers read back as what was written.
#include "app/config/escaped_string.h"

#include "app/config/toml_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrove {
namespace {

// JSON allows a raw delete character in a string, but TOML does not, so only the TOML form turns
// on escape_delete.
constexpr ControlEscapes kJson{};
constexpr ControlEscapes kToml{.upper_case_hex = true, .escape_delete = true};

std::string escaped(std::string_view text, ControlEscapes escapes) {
    std::string out;
    append_escaped_string(out, text, escapes);
    return out;
}

// Every ASCII character alone and among others, and text beyond ASCII.
std::vector<std::string> texts() {
    std::vector<std::string> all;
    // The count form builds a one-character string even for NUL, which a plain C string could not
    // hold.
    for (int c = 0; c < 0x80; ++c) all.emplace_back(1, static_cast<char>(c));
    all.emplace_back("");
    all.emplace_back("a \"quoted\" C:\\path\\ with\ttab\r\n");
    // Two-, three- and four-byte UTF-8 characters, then the line separator U+2028 and the byte
    // order mark U+FEFF.
    all.emplace_back("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF");
    // The length 17 is given because construction would otherwise stop at the NUL.
    all.emplace_back(std::string("nul \0 del \x7F esc \x1B", 17));
    return all;
}

TEST(EscapedString, JsonFormReadsBackAsTheText) {
    for (const auto& text : texts()) {
        const auto json = escaped(text, kJson);
        SCOPED_TRACE(json);
        // With exceptions off, bad JSON gives a discarded value, which the is_string check
        // catches.
        const auto read = nlohmann::json::parse(json, nullptr, false);
        ASSERT_TRUE(read.is_string());
        EXPECT_EQ(read.get<std::string>(), text);
    }
}

TEST(EscapedString, TomlFormReadsBackAsTheText) {
    for (const auto& text : texts()) {
        const auto toml = escaped(text, kToml);
        SCOPED_TRACE(toml);
        // The TOML reader takes whole documents, so the string becomes the value of a key.
        const auto read = parse_toml_document("k = " + toml + "\n");
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->get("k")->value<std::string>(), text);
    }
}

TEST(EscapedString, TheFormsDifferOnlyInTheCaseOfDigitsAndInDelete) {
    // The delete byte sits in an ordinary literal, since a raw one would keep \x7F as four
    // characters.
    EXPECT_EQ(escaped("\x1F\x7F\"\\\b", kJson), R"("\u001f)" "\x7F" R"(\"\\\b")");
    EXPECT_EQ(escaped("\x1F\x7F\"\\\b", kToml), R"("\u001F\u007F\"\\\b")");
}

}  // namespace
}  // namespace kestrove
