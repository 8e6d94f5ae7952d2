/*
 * Checks how a browser is launched from a command line with a `%1` placeholder, with the test
 * program itself playing the browser. open_with_self builds a command that runs this program in
 * child mode, passes it to open_with_browser_command through a callback, runs the io_context, and
 * then reads the report the child left at a marker path. A failure to start comes back in the
 * result, while a failed exit arrives later through a second callback on the executor. The last
 * test looks up the machine's real browser command and only checks that its program exists.
 */
#include "app/platform/browser_opener_windows.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/platform/windows_command_line.h"
#include "tests/support/child_mode_windows.h"

namespace kestrove::platform {
namespace {

using testing::child_utf8;

// `started` is the immediate result, `failures` collects texts reported while the context ran, and
// `report` stays empty if no child report could be read.
struct Opened {
    Result<void, std::string> started;
    std::vector<std::string> failures;
    std::optional<nlohmann::json> report;
};

// Opens `url` with this program as the browser: `arguments` follow its child-mode prefix
// (exit status `status`), and its report is read once it has ended.
Opened open_with_self(const std::string& arguments, const std::string& url, int status = 0) {
    const auto marker = testing::unique_marker("browser");
    // With status 3 and arguments `"%1"` the line reads: this program, --child, the marker, 3, -,
    // `"%1"`. Both paths go through quoting because they may hold spaces.
    const std::string command = quote_windows_argument(child_utf8(testing::own_path().wstring())) + " --child " +
                                quote_windows_argument(child_utf8(marker.wstring())) + " " + std::to_string(status) +
                                " - " + arguments;
    boost::asio::io_context context;
    Opened opened;
    // The callbacks capture locals by reference, so the context has to run before this function
    // returns.
    opened.started = open_with_browser_command([&] { return Result<std::string, std::string>(command); }, url,
                                               context.get_executor(),
                                               [&](const std::string& text) { opened.failures.push_back(text); });
    // The watch on the child's end is the only work: the loop returns once it has exited.
    context.run_for(std::chrono::seconds(30));
    opened.report = testing::read_child_report(marker);
    // The child's pid is known only from its report.
    if (opened.report) testing::end_child(opened.report->at("pid").get<DWORD>());
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    return opened;
}

TEST(OpenWithBrowserCommand, StartsTheCommandWithTheUrlAsOneArgument) {
    // The third URL holds spaces, a quote and a closing backslash, which would split or extend an
    // argument if pasted in unescaped.
    const std::string urls[] = {"http://127.0.0.1:9000/", "http://[::1]:9001/", R"(http://127.0.0.1/a b"c\ --x \)"};
    struct Case {
        std::string arguments;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // The placeholder is quoted, bare, followed by another argument, or absent; in the last case
    // the URL is expected at the end.
    const Case cases[] = {
        {R"(-osint -url "%1")", {"-osint", "-url"}, {}},
        {"--single-argument %1", {"--single-argument"}, {}},
        {R"("%1" --after)", {}, {"--after"}},
        {"--new-window", {"--new-window"}, {}},
    };
    for (const auto& url : urls) {
        for (const auto& c : cases) {
            const auto opened = open_with_self(c.arguments, url);
            ASSERT_TRUE(opened.started) << opened.started.error();
            ASSERT_TRUE(opened.report) << c.arguments;
            std::vector<std::string> expected = c.before;
            expected.push_back(url);
            expected.insert(expected.end(), c.after.begin(), c.after.end());
            EXPECT_EQ(opened.report->at("args"), nlohmann::json(expected)) << c.arguments << " " << url;
            EXPECT_TRUE(opened.failures.empty());
        }
    }
}

TEST(OpenWithBrowserCommand, AFailedExitIsReportedOnTheExecutor) {
    const auto opened = open_with_self(R"("%1")", "http://127.0.0.1:9000/", 3);
    ASSERT_TRUE(opened.started);
    // The message names the program by file name alone, without its directory.
    EXPECT_EQ(opened.failures,
              std::vector<std::string>{child_utf8(testing::own_path().filename().wstring()) + " exited with status 3"});
}

TEST(OpenWithBrowserCommand, ACommandThatCannotStartFailsWithTheSystemsText) {
    boost::asio::io_context context;
    // The spaces in the name make the quoting matter here too.
    const auto program = std::filesystem::temp_directory_path() / L"no such browser.exe";
    const auto missing = [&] {
        return Result<std::string, std::string>(quote_windows_argument(child_utf8(program.wstring())) + R"( "%1")");
    };
    auto started = open_with_browser_command(missing, "http://127.0.0.1:9000/", context.get_executor(), nullptr);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().ends_with("(os error 2)")) << started.error();

    const auto none = [] { return Result<std::string, std::string>(Unexpected(std::string("no association"))); };
    started = open_with_browser_command(none, "http://127.0.0.1:9000/", context.get_executor(), nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no association");

    // A command of blanks only counts as naming no program.
    const auto empty = [] { return Result<std::string, std::string>(std::string("  ")); };
    started = open_with_browser_command(empty, "http://127.0.0.1:9000/", context.get_executor(), nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the browser's command names no program");
}

TEST(DefaultBrowserCommand, NamesAProgramThatExists) {
    // Wine registers its own winebrowser.exe for http; a Windows with a browser has one too.
    auto command = default_browser_command();
    ASSERT_TRUE(command) << command.error();
    const std::filesystem::path program = command_line_program(*command);
    EXPECT_TRUE(program.is_absolute()) << *command;
    EXPECT_TRUE(std::filesystem::exists(program)) << *command;
}

}  // namespace
}  // namespace kestrove::platform
