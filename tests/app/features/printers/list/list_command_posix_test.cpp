// `printers list --monitor` run by the real binary on a pseudo-terminal: the exact bytes of
// the screen, a redraw after the inventory changes, Ctrl+C typed at the terminal, and the
// screen restored, also when a terminating signal ends the process.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/app/features/printers/list/monitor_screen.h"
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::kUsbTable;
using testing::network_table;
using testing::PtyProcess;
using testing::TempDir;

constexpr std::string_view kEnter = testing::kMonitorEnter, kClear = testing::kMonitorClear,
                           kLeave = testing::kMonitorLeave, kWaiting = testing::kMonitorWaiting;

TEST(PrintersMonitorCommand, FrameUpdateCtrlCAndTheScreenRestored) {
    asio::io_context io;
    asio::ip::tcp::acceptor up(io, {asio::ip::make_address("127.0.0.1"), 0});
    TempDir dir;
    const auto config = dir / "printers.toml";
    testing::write_file(config, std::string(kUsbTable) + network_table("office", up.local_endpoint().port()));

    PtyProcess monitor({"printers", "list", "--monitor", "--transport", "network", "--config", config.string()});
    ASSERT_TRUE(monitor.wait_for("Known printers \u2014 updated ", 10s)) << monitor.output();
    ASSERT_TRUE(monitor.wait_for("Press Ctrl+C to stop.\n", 10s, monitor.output().find("Known printers")));
    const std::string& out = monitor.output();
    // Entering the screen, the waiting text, then the first frame, each drawn after home and clear.
    EXPECT_EQ(out.substr(0, kEnter.size() + kClear.size() + kWaiting.size()),
              std::string(kEnter) + std::string(kClear) + std::string(kWaiting));
    const auto frame = out.find("Known printers");
    EXPECT_EQ(out.substr(frame - kClear.size(), kClear.size()), kClear);
    const std::string port = std::to_string(up.local_endpoint().port());
    EXPECT_NE(out.find("office               connected    network    127.0.0.1:" + port), std::string::npos) << out;
    EXPECT_EQ(out.find("desk "), std::string::npos);  // the filter acts on what is drawn

    // A printer added to the file shows up in a later frame (cycles run every 5 seconds).
    testing::write_file(config, std::string(kUsbTable) + network_table("office", up.local_endpoint().port()) +
                                    network_table("annex", up.local_endpoint().port()));
    EXPECT_TRUE(monitor.wait_for("annex                connected", 12s, frame)) << monitor.output();

    monitor.type("\x03");
    EXPECT_EQ(monitor.wait_exit(5s), 0) << monitor.output();
    const std::string& all = monitor.output();
    ASSERT_GE(all.size(), kLeave.size());
    EXPECT_EQ(all.substr(all.size() - kLeave.size()), kLeave);
    EXPECT_EQ(all.find("error"), std::string::npos);
}

// A bidirectional control in a name or profile would reorder the rest of the table's row: it is
// blanked as the control characters are.
TEST(PrintersMonitorCommand, BidirectionalControlsAreBlanked) {
    asio::io_context io;
    asio::ip::tcp::acceptor up(io, {asio::ip::make_address("127.0.0.1"), 0});
    TempDir dir;
    const auto config = dir / "printers.toml";
    testing::write_file(config, network_table("\"n\u202Em\"", "127.0.0.1", up.local_endpoint().port(), "p\u2069q"));

    PtyProcess monitor({"printers", "list", "--monitor", "--config", config.string()});
    ASSERT_TRUE(monitor.wait_for("Known printers \u2014 updated ", 10s)) << monitor.output();
    ASSERT_TRUE(monitor.wait_for("Press Ctrl+C to stop.\n", 10s, monitor.output().find("Known printers")));
    const std::string& out = monitor.output();
    EXPECT_NE(out.find("n m                  connected    network    127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find(" p q "), std::string::npos) << out;
    EXPECT_EQ(out.find("\u202E"), std::string::npos);
    EXPECT_EQ(out.find("\u2069"), std::string::npos);
    monitor.type("\x03");
    EXPECT_EQ(monitor.wait_exit(5s), 0) << monitor.output();
}

TEST(PrintersMonitorCommand, CtrlCBeforeTheFirstSnapshotEndsAtOnce) {
    TempDir dir;
    const auto config = dir / "printers.toml";
    // A closed port takes two attempts and a pause of 2 seconds before the first snapshot.
    testing::write_file(config, network_table("gone", testing::closed_loopback_port()));
    PtyProcess monitor({"printers", "list", "--monitor", "--config", config.string()});
    ASSERT_TRUE(monitor.wait_for(kWaiting, 10s)) << monitor.output();
    monitor.type("\x03");
    EXPECT_EQ(monitor.wait_exit(1500ms), 0) << monitor.output();
    // The terminal itself echoes the typed Ctrl+C as "^C"; the program writes nothing else.
    std::string written = monitor.output();
    if (auto echo = written.find("^C"); echo != std::string::npos) written.erase(echo, 2);
    EXPECT_EQ(written, std::string(kEnter) + std::string(kClear) + std::string(kWaiting) + std::string(kLeave));
}

TEST(PrintersMonitorCommand, TerminatingSignalLeavesTheScreenAndEndsByThatSignal) {
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal_number));
        TempDir dir;
        const auto config = dir / "printers.toml";
        testing::write_file(config, network_table("gone", testing::closed_loopback_port()));
        PtyProcess monitor({"printers", "list", "--monitor", "--config", config.string()});
        ASSERT_TRUE(monitor.wait_for(kWaiting, 10s)) << monitor.output();
        monitor.signal(signal_number);
        EXPECT_EQ(monitor.wait_exit(10s), 128 + signal_number) << monitor.output();
        const std::string& all = monitor.output();
        ASSERT_GE(all.size(), kLeave.size());
        EXPECT_EQ(all.substr(all.size() - kLeave.size()), kLeave);  // cursor shown, main screen back
    }
}

TEST(PrintersMonitorCommand, RequiresATerminalOnStandardOutputAndNoNonInteractive) {
    const std::string message = "error: printer monitoring requires an interactive terminal; omit --non-interactive";
    PtyProcess flagged({"--non-interactive", "printers", "list", "--monitor"});
    EXPECT_EQ(flagged.wait_exit(10s), 1);
    EXPECT_EQ(flagged.output().find('\x1b'), std::string::npos);
    EXPECT_NE(flagged.output().find(message), std::string::npos) << flagged.output();

    // Standard output to a pipe: refused before anything is read or written.
    auto piped = testing::run_kestrove({"printers", "list", "--monitor", "--config", "/nonexistent/printers.toml"});
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, message + "\n");
}

}  // namespace
}  // namespace kestrove
