/*
 * Builds command lines from awkward texts, has CommandLineToArgvW split them again and expects the
 * same arguments back. The same list of texts goes through the joined line, the single quoted
 * argument and the expanded association command, so a quoting mistake shows as a changed, missing
 * or extra item.
 */
#include "app/platform/windows_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "app/platform/path_text.h"

namespace kestrove::platform {
namespace {

// The line split by the system's own rules.
std::vector<std::string> split(const std::string& line) {
    int count = 0;
    // The system returns the array and its strings in one block, so they are copied out as UTF-8
    // before a single LocalFree releases it all.
    wchar_t** argv = ::CommandLineToArgvW(utf8_to_utf16(line).c_str(), &count);
    std::vector<std::string> args;
    // An empty list cannot equal the expected arguments, so a failed split fails the comparison.
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(utf16_to_utf8(argv[i]));
    ::LocalFree(argv);
    return args;
}

// Texts that the splitting would change if they were not quoted exactly right.
const std::string kTexts[] = {
    R"({"event":"kestrove_cli_command","distinct_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427"})",
    R"({"flags":["a b"],"text":"say \"hi\""})",
    R"({"path":"C:\\Users\\a b\\","end":"\\"})",
    R"(trailing\)",
    R"(trailing\\)",
    R"(\\server\share\)",
    R"(")",
    R"(\")",
    R"(\\\")",
    R"("")",
    "",
    " ",
    "two  spaces",
    "tab\tand\nnewline",
    "caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x96\xa8",
};

TEST(WindowsCommandLineRoundTrip, EveryArgumentComesBackUnchanged) {
    for (const std::string program : {R"(C:\Program Files\kestrove\kestrove.exe)", R"(C:\k.exe)"}) {
        for (const auto& text : kTexts) {
            // The item after the text shows whether its quoting ended where it should: an
            // undoubled backslash before the closing quote would pull `last` into the text.
            const auto line = windows_command_line(program, {"__send-telemetry", text, "last"});
            EXPECT_EQ(split(line), (std::vector<std::string>{program, "__send-telemetry", text, "last"})) << line;
        }
    }
}

TEST(WindowsCommandLineRoundTrip, QuotedArgumentComesBackUnchanged) {
    for (const auto& text : kTexts) {
        // The text is not put first because the system reads the program name by simpler rules,
        // without backslash escapes.
        const auto line = "p.exe " + quote_windows_argument(text) + " next";
        EXPECT_EQ(split(line), (std::vector<std::string>{"p.exe", text, "next"})) << line;
    }
}

TEST(ExpandAssociationCommandRoundTrip, TheArgumentStaysOneArgument) {
    const std::string program = R"(C:\Program Files\Browser\browser.exe)";
    for (const auto& text : kTexts) {
        if (text.empty()) continue;  // an empty item is no URL, and bare it would vanish
        struct Case {
            std::string command;
            std::vector<std::string> args;
        };
        // The placeholder appears quoted, bare, in the middle and not at all; in each form the
        // text must arrive as exactly one item.
        const Case cases[] = {
            {"\"" + program + "\" -osint -url \"%1\"", {program, "-osint", "-url", text}},
            {"\"" + program + "\" --single-argument %1", {program, "--single-argument", text}},
            {"\"" + program + "\" \"%1\" --after", {program, text, "--after"}},
            {"\"" + program + "\"", {program, text}},
        };
        for (const auto& c : cases) {
            const auto line = expand_association_command(c.command, text);
            EXPECT_EQ(split(line), c.args) << line;
            EXPECT_EQ(command_line_program(line), program) << line;
        }
    }
}

}  // namespace
}  // namespace kestrove::platform
