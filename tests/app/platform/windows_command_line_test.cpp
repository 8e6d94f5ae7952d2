/*
 * Pins down, as plain text, how Windows command lines are quoted, joined, filled in from an
 * association command and read back for their program path. The tests compare whole strings from
 * literal inputs, so no system parser takes part here. The quoting rules come first because the
 * later expectations rest on them.
 */
#include "app/platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

// Backslashes double only in a run that ends at a quote, be it one in the text or the closing one.
// In `a\\"b` the two backslashes become four and a fifth escapes the quote, while `a\\b` keeps its
// two.
TEST(QuoteWindowsArgument, Table) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"two words", R"("two words")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\b")"},
        {R"(a\\b)", R"("a\\b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(end\)", R"("end\\")"},
        {R"(end\\)", R"("end\\\\")"},
        {R"(C:\Program Files\kestrove\kestrove.exe)", R"("C:\Program Files\kestrove\kestrove.exe")"},
        {R"({"event":"kestrove_cli_command","properties":{"command":"render"}})",
         R"("{\"event\":\"kestrove_cli_command\",\"properties\":{\"command\":\"render\"}}")"},
        {R"({"path":"C:\\x \"y\"\\"})", R"("{\"path\":\"C:\\x \\\"y\\\"\\\\\"}")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.text), c.quoted) << c.text;
}

TEST(WindowsCommandLine, QuotesWhatNeedsIt) {
    EXPECT_EQ(windows_command_line(R"(C:\My Tools\kestrove.exe)", {"__send-telemetry", R"({"a":"b c"})"}),
              R"("C:\My Tools\kestrove.exe" __send-telemetry "{\"a\":\"b c\"}")");
    // An empty item is quoted because it would vanish otherwise. `tail\` stays bare: with no
    // closing quote after it, its backslash has nothing to escape.
    EXPECT_EQ(windows_command_line("p.exe", {"", "x y", R"(tail\)", R"(a\b)"}), R"("p.exe" "" "x y" tail\ a\b)");
    EXPECT_EQ(windows_command_line("p.exe", {}), R"("p.exe")");
}

TEST(ExpandAssociationCommand, Table) {
    struct Case {
        std::string command;
        std::string argument;
        std::string expanded;
    };
    const std::string url = "http://127.0.0.1:9000/";
    // `%1`, `%L` and `%l` all stand for the argument; without one of them it goes at the end. In
    // `"%1.x"` the backslash of `a\` is not doubled, since `.x` follows it and not a quote. An
    // open quote is closed before an argument is appended, so that `u` stays separate from `open`.
    const Case cases[] = {
        {R"("C:\Firefox\firefox.exe" -osint -url "%1")", url, R"("C:\Firefox\firefox.exe" -osint -url "http://127.0.0.1:9000/")"},
        {R"("C:\Edge\msedge.exe" --single-argument %1)", url, R"("C:\Edge\msedge.exe" --single-argument http://127.0.0.1:9000/)"},
        {R"("C:\b.exe" %L)", url, R"("C:\b.exe" http://127.0.0.1:9000/)"},
        {R"("C:\b.exe" "%l")", url, R"("C:\b.exe" "http://127.0.0.1:9000/")"},
        {R"("C:\b.exe")", url, R"("C:\b.exe" http://127.0.0.1:9000/)"},
        {R"("C:\b.exe" --url=%1)", url, R"("C:\b.exe" --url=http://127.0.0.1:9000/)"},
        // Text that would end or split the argument is escaped in either position.
        {R"("C:\b.exe" %1)", R"(a b"c\)", R"("C:\b.exe" "a b\"c\\")"},
        {R"("C:\b.exe" "%1")", R"(a b"c\)", R"("C:\b.exe" "a b\"c\\")"},
        {R"("C:\b.exe" "%1.x")", R"(a\)", R"("C:\b.exe" "a\.x")"},
        {R"("C:\b.exe" "%1)", "u", R"("C:\b.exe" "u)"},
        {R"("C:\b.exe" "open)", "u", R"("C:\b.exe" "open" u)"},
        {R"("C:\b.exe" 100% %2)", "u", R"("C:\b.exe" 100% %2 u)"},
        {R"("C:\b.exe" %1 %1)", "u", R"("C:\b.exe" u u)"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_association_command(c.command, c.argument), c.expanded) << c.command;
}

TEST(CommandLineProgram, Table) {
    struct Case {
        std::string line;
        std::string program;
    };
    // A quoted program runs to the closing quote or, without one, to the end of the line; a bare
    // one ends at the first space.
    const Case cases[] = {
        {R"("C:\Program Files\b\b.exe" -x "%1")", R"(C:\Program Files\b\b.exe)"},
        {R"(C:\b\b.exe -x)", R"(C:\b\b.exe)"},
        {R"(  "C:\b\b.exe")", R"(C:\b\b.exe)"},
        {R"("C:\unclosed)", R"(C:\unclosed)"},
        {"b.exe", "b.exe"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line_program(c.line), c.program) << c.line;
}

}  // namespace
}  // namespace kestrove::platform
