// The settings files against the real binary: documents nested deep enough to exhaust a
// recursive reader and an inventory at the size the loaders still read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/config/inventory_commands.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view kTooDeep = "nesting is deeper than 127 levels at line 1 column";

// A table header of 31,000 dotted parts (about 62 KB, under every file's size cap).
std::string deep_header() {
    std::string text = "[a";
    for (int i = 1; i < 31000; ++i) text += ".a";
    return text + "]\n";
}

TEST(DeepToml, EveryReaderRefusesItWithAPosition) {
    TempDir dir;
    write_file(dir / "printers.toml", deep_header());
    const std::string config = (dir / "printers.toml").string();
    fs::create_directory(dir / "case");
    write_file(dir / "case" / "case.toml", deep_header());
    write_file(dir / "case" / "input.hex", "41 0a");
    const std::vector<std::vector<std::string>> commands = {
        {"printers", "list", "--config", config},
        add_network(dir / "printers.toml"),
        {"print", "--printer", "front", "--config", config, (dir / "case" / "input.hex").string()},
        {"render", (dir / "case").string(), "--output", (dir / "out").string()},
    };
    for (const auto& args : commands) {
        auto r = run_kestrove(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(kTooDeep)) << args[0] << " " << args[1];
    }
    EXPECT_EQ(read_file(dir / "printers.toml"), deep_header());
}

// The usage-data settings are read before every command while usage data is on.
TEST(DeepToml, TelemetrySettingsFileIsOnlyUnreadable) {
    TempDir config;
    write_file(config / "telemetry.toml", deep_header());
    RunOptions options;
    options.config_dir = config.path();
    options.env = {{"DO_NOT_TRACK", std::nullopt}};
    auto r = run_kestrove({"profiles", "list"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(DeepToml, ServeAnswersAndKeepsRunning) {
    TempDir dir;
    write_file(dir / "printers.toml", deep_header());
    ServeProcess server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    auto list = http_request(server.port, http::verb::get, "/api/printers/list");
    EXPECT_EQ(list.status, 500) << list.body;
    EXPECT_EQ(http_request(server.port, http::verb::get, "/api/status").status, 200);
}

// Adding to an inventory close to the loaders' 16 MiB limit must not write a file that they refuse.
TEST(InventorySize, AddNeverWritesWhatTheLoadersRefuse) {
    TempDir dir;
    const fs::path path = dir / "printers.toml";
    const std::size_t limit = 16 * 1024 * 1024;
    std::string text = kFront;
    const std::string comment = "# " + std::string(77, 'x') + "\n";
    while (text.size() + comment.size() <= limit - 40) text += comment;
    text += std::string(limit - 40 - text.size(), '\n');
    write_file(path, text);
    auto r = run_kestrove(add_network(path, "back"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not write printer configuration " + path.string() +
                         ": file would be larger than 16777216 bytes\n");
    EXPECT_EQ(fs::file_size(path), text.size());
    auto list = run_kestrove({"printers", "list", "--config", path.string(), "--transport", "usb"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
}

}  // namespace
}  // namespace kestrove::testing
