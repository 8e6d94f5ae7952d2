// Text from outside (printer names and profiles from the inventory, names typed on the command
// line, the configuration directory's path) shown by the real binary: a bidirectional control in
// it, which would reorder the rest of the terminal line, comes out escaped in every line. The
// control characters, whose names POSIX file systems allow, are in outside_text_posix_test.
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrove {
namespace {

using testing::network_table;
using testing::RunOptions;
using testing::run_kestrove;
using testing::TempDir;

// U+061C, U+200E-200F, U+202A-202E and U+2066-2069 in UTF-8.
bool holds_bidi_control(std::string_view text) {
    if (text.find("\xd8\x9c") != std::string_view::npos) return true;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '\xe2') continue;
        const auto second = static_cast<unsigned char>(text[i + 1]), third = static_cast<unsigned char>(text[i + 2]);
        if ((second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) || (second == 0x81 && third >= 0xa6 && third <= 0xa9))
            return true;
    }
    return false;
}

TEST(OutsideText, BidirectionalControlsAreEscapedInEveryLine) {
    TempDir dir;
    std::uint16_t port = 0;
    const auto printer = testing::open_loopback_listener(port);
    const auto inventory = dir / "printers.toml";
    testing::write_file(inventory, network_table("\"n\u202Em\u061C\"", "127.0.0.1", port, "x\u2066y\u200E"));
    const std::string config_dir = (dir / "c").string() + "\u2068d";

    const struct {
        std::vector<std::string> args;
        RunOptions options;
        std::vector<std::string> shown;
    } cases[] = {
        {{"printers", "list", "--config", inventory.string()}, {}, {"[1] n\\u{202e}m\\u{61c}\n", "    profile: x\\u{2066}y\\u{200e}\n"}},
        {{"printers", "add", "a\u2067" "b\u202A\u200F", "--transport", "network", "--host", "127.0.0.1", "--config",
          (dir / "added.toml").string(), "--non-interactive"},
         {},
         {"Printer: a\\u{2067}b\\u{202a}\\u{200f}\n"}},
        {{"telemetry", "status"}, {.env = {{"KESTROVE_CONFIG_DIR", config_dir}}}, {"c\\u{2068}d", "telemetry.toml\n"}},
    };
    for (const auto& c : cases) {
        const auto r = run_kestrove(c.args, c.options);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        const std::string written = r.out + r.err;  // `printers add` reports on standard error
        for (const std::string& line : c.shown) EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
        EXPECT_FALSE(holds_bidi_control(written)) << written;
    }
    testing::close_listener(printer);
}

}  // namespace
}  // namespace kestrove
