#pragma once
// The live monitor screen of `printers list --monitor`: the alternate screen, one frame per
// snapshot with a fixed-width table, and the wait for the next snapshot or Ctrl+C.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/printers/model.h"
#include "app/core/errors.h"
#include "app/features/printers/monitor.h"
#include "app/features/printers/snapshot.h"
#include "app/platform/screen.h"
#include "app/platform/terminal_restore.h"
#include "render/result.h"

namespace kestrove {

// The monitor's hold on the locked standard output while the alternate screen is shown.
// Dropping it leaves the screen as leave_monitor_screen does, then releases the output. A
// terminating signal (SIGTERM, SIGHUP, SIGQUIT) meanwhile also leaves the screen first.
class MonitorScreen {
public:
    MonitorScreen(MonitorScreen&& other) noexcept;
    MonitorScreen& operator=(MonitorScreen&&) = delete;
    ~MonitorScreen();
    TextWriter& out() { return *out_; }

private:
    friend Result<MonitorScreen, CliError> enter_monitor_screen(TextWriter& out);
    friend void leave_monitor_screen(MonitorScreen& screen);
    explicit MonitorScreen(TextWriter& out);
    TextWriter* out_;
    bool shown_ = true;
    std::unique_ptr<platform::TerminalRestoreGuard> restore_;
};

// Alternate screen, hidden cursor, cleared, cursor home; each flushed. On a failure the
// screen is left again and WriteHumanOutput returned.
Result<MonitorScreen, CliError> enter_monitor_screen(TextWriter& out);
// Cursor home, clear, the text; each flushed. WriteHumanOutput on the first failure.
Result<void, CliError> draw_monitor_frame(MonitorScreen& screen, std::string_view text);
// Shows the cursor and leaves the alternate screen; errors are ignored. Runs once.
void leave_monitor_screen(MonitorScreen& screen);

// Ctrl+C for the whole monitor run, so that a Ctrl+C between two waits is not lost.
struct MonitorInterrupt {
    explicit MonitorInterrupt(boost::asio::any_io_executor executor);
    boost::asio::signal_set signals;
    std::optional<IoError> error;  // listening could not be set up
};

struct WatchOutcome {
    enum class Kind : std::uint8_t { Snapshot, Interrupted, SignalFailed, Ended } kind;
    std::optional<InventorySnapshot> snapshot;  // Snapshot
    IoError error;                              // SignalFailed
};

// Waits for the next snapshot of the subscription and for Ctrl+C at once.
boost::asio::awaitable<WatchOutcome> watch_printer_snapshots(MonitorSubscription& subscription,
                                                             MonitorInterrupt& interrupt);

// The text of one frame, "\n" line ends.
std::string render_monitor_frame(const InventorySnapshot& snapshot, std::optional<PrinterTransport> filter);
// Control characters blanked, then cut with "..." or padded to exactly `width` columns.
std::string fit_cell(std::string_view text, std::size_t width);
std::vector<SnapshotPrinter> filter_by_transport(const std::vector<SnapshotPrinter>& printers,
                                                 std::optional<PrinterTransport> filter);

inline constexpr std::string_view kMonitorWaitingText = "Checking configured printers\u2026\n\nPress Ctrl+C to stop.\n";

}  // namespace kestrove
