// `printers add` through the real binary: explicit options and --discover against listeners on
// loopback subnets (questions at a real terminal: add_command_posix_test).
#include <gtest/gtest.h>

#include "tests/app/features/printers/add/add_args.h"
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/discovery_listeners.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

// Covers a first add into a directory without an inventory, a second name on the same endpoint,
// and a name that is already taken. The order matters: the later adds depend on the file the
// earlier ones left behind.
TEST(PrintersAdd, NetworkPrinterFromOptions) {
    TempDir dir;
    auto r = run_kestrove(add(dir, {"front", "--transport", "network", "--host", "10.0.0.5"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The report goes to standard error and standard output stays empty. The whole text is
    // compared, so an extra warning or question would fail here.
    EXPECT_EQ(r.err, "Printer: front\nTransport: network\nUpdated configuration at " + (dir / "printers.toml").string() + "\n");
    // No --port was passed, so the 9100 in the expected table is the default filled in by the
    // command.
    EXPECT_EQ(read_file(dir / "printers.toml"), network_table("front", "10.0.0.5", "9100"));

    // Same endpoint under a new name is fine; the same name is not.
    auto second = run_kestrove(add(dir, {"back", "--transport", "network", "--host", "10.0.0.5", "--profile", "TM-T88V"}));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // Taken after the second add, so it holds both entries. Comparing the full text afterwards
    // shows that the refused add did not rewrite the file.
    const std::string before = read_file(dir / "printers.toml");
    auto taken = run_kestrove(add(dir, {"front", "--transport", "network", "--host", "10.0.0.6"}));
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(taken.err, "error: printer \"front\" is already configured\n");
    EXPECT_EQ(read_file(dir / "printers.toml"), before);
}

// In these rows exit code 2 goes with a missing or incomplete choice, such as no host or a vendor
// id without a product id. Exit code 1 goes with a value that was given but is invalid or does not
// fit the transport, such as port 0 or --host with usb.
TEST(PrintersAdd, OptionErrors) {
    const RefusedArguments cases[] = {  // err: how stderr starts
        {{"--transport", "network", "--host", "h"}, 2, "error: printer name is required\n\nUsage: kestrove printers add"},
        {{"x", "--host", "h"}, 2, "error: printer transport is required\n"},
        {{"x", "--transport", "network"}, 2, "error: network printer host is required\n"},
        {{"x", "--transport", "network", "--host", "h", "--port", "0"}, 1,
         "error: printer port must be between 1 and 65535\n"},
        {{"x", "--transport", "network", "--host", "   "}, 1, "error: network printer host must not be blank\n"},
        {{"x", "--transport", "network", "--host", "h", "--vendor-id", "1"}, 1,
         "error: --vendor-id, --product-id, and --serial are only valid for USB printers\n"},
        {{"x", "--transport", "network", "--host", "h", "--profile", " "}, 1,
         "error: printer profile must not be blank\n"},
        {{"   ", "--transport", "network", "--host", "h"}, 1, "error: printer name must not be blank\n"},
        {{"x", "--transport", "usb", "--host", "h"}, 1, "error: --host is only valid for network printers\n"},
        {{"x", "--transport", "usb", "--port", "9100"}, 1, "error: --port is only valid for network printers\n"},
        {{"x", "--transport", "usb", "--vendor-id", "0x0416"}, 2,
         "error: --vendor-id and --product-id must be given together to select a USB printer\n"},
        {{"x", "--transport", "usb", "--serial", "S"}, 2,
         "error: --vendor-id and --product-id must be given together to select a USB printer\n"},
        {{"x", "--transport", "usb"}, 2,
         "error: USB printer registration requires an interactive terminal or explicit --vendor-id and --product-id "
         "selectors\n"},
        {{"x", "--discover", "--transport", "usb"}, 1, "error: --discover is only valid for network printers\n"},
        {{"x", "--discover", "--port", "0", "--subnet", "127.0.0.0/30"}, 1,
         "error: printer port must be between 1 and 65535\n"},
    };
    for (const auto& c : cases) {
        // A new directory per row, so that the check for a missing printers.toml cannot be
        // disturbed by an earlier row.
        TempDir dir;
        auto r = run_kestrove(add(dir, c.args));
        EXPECT_EQ(r.exit_code, c.exit_code) << c.err << "\n" << r.err;
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        // Text after the expected part, such as the usage, is allowed.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "printers.toml"));
    }
}

// A file where the inventory's directory should be: the directory cannot be made, and the file
// is left as it was.
TEST(PrintersAdd, ConfigBelowAFileCannotHaveItsDirectory) {
    TempDir dir;
    write_file(dir / "f", "kept");
    auto r = run_kestrove({"printers", "add", "x", "--transport", "network", "--host", "h", "--config",
                           (dir / "f" / "p.toml").string(), "--non-interactive"});
    EXPECT_EQ(r.exit_code, 1);
    // The text after the last colon is left open; the fixed part names the directory, which here
    // is the path of the file f.
    const std::string start = "error: could not create printer configuration directory " + (dir / "f").string() + ": ";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    // A path below a plain file cannot be read either, so this makes sure the failure is not
    // reported as a read error.
    EXPECT_EQ(r.err.find("could not read"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "f"), "kept");
}

TEST(PrintersAdd, DiscoverOne) {
    LoopbackListener printer("127.0.0.5");
    const auto port = std::to_string(printer.port());
    TempDir dir;
    auto r = run_kestrove(add(dir, {"found", "--discover", "--subnet", "127.0.0.4/30", "--port", port}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Scanning 1 network on port " + port + " (2 addresses):\n  - 127.0.0.4/30\nPrinter: found\n"
                     "Transport: network\nUpdated configuration at " + (dir / "printers.toml").string() + "\n");
    EXPECT_EQ(read_file(dir / "printers.toml"), network_table("found", "127.0.0.5", port));
}

TEST(PrintersAdd, DiscoverSeveralAndNone) {
    LoopbackListener first("127.0.0.5");
    const auto port = std::to_string(first.port());
    // Bound to the port of the first listener, because a scan tries one port on all its addresses.
    LoopbackListener second("127.0.0.6", first.port());
    TempDir dir;
    write_file(dir / "printers.toml", "[old]\ntransport = \"network\"\nhost = \"127.0.0.6\"\nport = " + port + "\n");
    auto several = run_kestrove(add(dir, {"x", "--discover", "--subnet", "127.0.0.4/30", "--port", port}));
    EXPECT_EQ(several.exit_code, 2) << several.err;
    EXPECT_NE(several.err.find("several printers were discovered; choose one interactively or pass --host:\n127.0.0.5:" +
                               port + "\n127.0.0.6:" + port + " (configured as old)"),
              std::string::npos)
        << several.err;

    LoopbackListener elsewhere("127.0.0.9");
    auto none = run_kestrove(add(dir, {"x", "--discover", "--subnet", "127.0.0.4/30", "--port",
                                       std::to_string(elsewhere.port())}));
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("error: no printer is listening on port " + std::to_string(elsewhere.port()) +
                            " in the scanned networks\n"),
              std::string::npos)
        << none.err;
}

}  // namespace
}  // namespace kestrove::testing
