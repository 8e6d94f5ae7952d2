/*
 * Shows the live printer list on the terminal's alternate screen and waits for what happens next.
 * A MonitorScreen stands for the borrowed terminal, and its shown_ flag makes leaving take effect
 * once, whether it is asked for or comes from the destructor. watch_printer_snapshots races Ctrl+C
 * against the next snapshot and reports which came first; render_monitor_frame turns a snapshot
 * into text with columns of fixed width, and draw_monitor_frame replaces the screen's content with
 * it.
 */
#include "app/features/printers/list/monitor_cli.h"

#include "app/platform/utf8_text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <fmt/format.h>

#include "app/features/printers/list/printer_list.h"
#include "app/core/overloaded.h"
#include "app/core/terminal_text.h"
#include "app/core/text_forms.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// ---------------------------------------------------------------- the screen

namespace {
// What leave_monitor_screen sends, for a signal handler that cannot run it.
std::string leave_sequence() {
    // Keep the commands and their order equal to those in leave_monitor_screen, so that both ways
    // out leave the terminal in the same state.
    return std::string(terminal_command_sequence(TerminalCommand::ShowCursor)) +
           std::string(terminal_command_sequence(TerminalCommand::LeaveAlternateScreen));
}
}  // namespace

// The restore guard exists before enter_monitor_screen sends its first command. The writer is only
// pointed to and must outlive the screen.
MonitorScreen::MonitorScreen(TextWriter& out)
    : out_(&out),
      restore_(std::make_unique<platform::TerminalRestoreGuard>(StandardStream::Output, leave_sequence())) {}

// Clears the source's shown_, so that destroying the moved-from screen sends nothing. This matters
// when enter_monitor_screen moves its local into the result.
MonitorScreen::MonitorScreen(MonitorScreen&& other) noexcept
    : out_(other.out_), shown_(std::exchange(other.shown_, false)), restore_(std::move(other.restore_)) {}

MonitorScreen::~MonitorScreen() { leave_monitor_screen(*this); }

Result<MonitorScreen, CliError> enter_monitor_screen(TextWriter& out) {
    MonitorScreen screen(out);
    // The alternate screen comes first, so that the clearing falls on it and not on the user's own
    // text.
    for (auto command : {TerminalCommand::EnterAlternateScreen, TerminalCommand::HideCursor,
                         TerminalCommand::ClearScreen, TerminalCommand::CursorHome}) {
        if (auto sent = send_terminal_command(out, command); !sent) {
            // Earlier commands may already have gone out, so a partial entry is undone too.
            leave_monitor_screen(screen);
            return Unexpected(core_error::WriteHumanOutput{sent.error()});
        }
    }
    return screen;
}

// Redraws everything, with no comparison to the previous frame. On failure the screen stays
// entered, and leaving it is up to the caller or the destructor.
Result<void, CliError> draw_monitor_frame(MonitorScreen& screen, std::string_view text) {
    auto& out = screen.out();
    for (auto command : {TerminalCommand::CursorHome, TerminalCommand::ClearScreen}) {
        if (auto sent = send_terminal_command(out, command); !sent)
            return Unexpected(core_error::WriteHumanOutput{sent.error()});
    }
    if (auto written = out.write(text); !written) return Unexpected(core_error::WriteHumanOutput{written.error()});
    if (auto flushed = out.flush(); !flushed) return Unexpected(core_error::WriteHumanOutput{flushed.error()});
    return {};
}

// May be called repeatedly: shown_ is cleared first, so a later call, such as the destructor's,
// returns at once. Write failures are dropped because the destructor has nobody to report them to.
// The guard goes last, so it is still in place while the commands are being sent.
void leave_monitor_screen(MonitorScreen& screen) {
    if (!screen.shown_) return;
    screen.shown_ = false;
    (void)send_terminal_command(*screen.out_, TerminalCommand::ShowCursor);
    (void)send_terminal_command(*screen.out_, TerminalCommand::LeaveAlternateScreen);
    screen.restore_.reset();
}

// ---------------------------------------------------------------- waiting

MonitorInterrupt::MonitorInterrupt(asio::any_io_executor executor) : signals(std::move(executor)) {
    boost::system::error_code ec;
    // From here on SIGINT no longer ends the process. One that arrives while no wait is pending,
    // for instance during drawing, is kept by the signal set for the next wait. A failed
    // registration is stored, and watch_printer_snapshots reports it.
    signals.add(SIGINT, ec);
    if (ec) error = IoError::from_error_code(ec);
}

asio::awaitable<WatchOutcome> watch_printer_snapshots(MonitorSubscription& subscription, MonitorInterrupt& interrupt) {
    if (interrupt.error) co_return WatchOutcome{WatchOutcome::Kind::SignalFailed, std::nullopt, *interrupt.error};
    auto ctrl_c = [&]() -> asio::awaitable<boost::system::error_code> {
        // The error comes back as a value because the || below waits for one success: a thrown
        // error would not end the race, and the failure would go unnoticed until a snapshot
        // arrived.
        auto [ec, signo] = co_await interrupt.signals.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)signo;
        co_return ec;
    };
    // The first to finish decides the index, and the other operation is cancelled. The signal
    // registration itself stays, ready for the next call.
    auto result = co_await (ctrl_c() || next_snapshot(subscription));
    if (result.index() == 0) {
        auto ec = std::get<0>(result);
        if (ec) co_return WatchOutcome{WatchOutcome::Kind::SignalFailed, std::nullopt, IoError::from_error_code(ec)};
        co_return WatchOutcome{WatchOutcome::Kind::Interrupted, std::nullopt, {}};
    }
    auto snapshot = std::get<1>(std::move(result));
    // An empty result means that no more snapshots will come, which the caller treats as a normal
    // end.
    if (!snapshot) co_return WatchOutcome{WatchOutcome::Kind::Ended, std::nullopt, {}};
    co_return WatchOutcome{WatchOutcome::Kind::Snapshot, std::move(snapshot), {}};
}

// ---------------------------------------------------------------- the frame

namespace {

// Splits the text into code points, so that fit_cell can measure and cut it without breaking a
// UTF-8 sequence.
std::u32string decode(std::string_view text) {
    std::u32string out;
    // blank_control_characters already replaced invalid bytes
    for_each_utf8(
        text, [&](char32_t cp, std::string_view) { out.push_back(cp); }, [&](unsigned char) { out.push_back(0xFFFD); });
    return out;
}

// With the four separating spaces a row takes 20 + 12 + 10 + 30 + 16 + 4 = 92 columns.
constexpr std::size_t kNameWidth = 20;
constexpr std::size_t kStatusWidth = 12;
constexpr std::size_t kTransportWidth = 10;
constexpr std::size_t kConnectionWidth = 30;
constexpr std::size_t kProfileWidth = 16;

std::string table_row(std::string_view name, std::string_view status, std::string_view transport,
                      std::string_view connection, std::string_view profile) {
    return fit_cell(name, kNameWidth) + " " + fit_cell(status, kStatusWidth) + " " +
           fit_cell(transport, kTransportWidth) + " " + fit_cell(connection, kConnectionWidth) + " " +
           fit_cell(profile, kProfileWidth) + "\n";
}

}  // namespace

// Returns text that fills exactly width columns, counted by char_width and not in bytes, so that
// the columns line up. Short text is padded; long text is cut and ends in "...". With width 5,
// "abcdefg" has room for 2 columns and becomes "ab...".
std::string fit_cell(std::string_view text, std::size_t width) {
    // Control characters are replaced before measuring, so a printer's name cannot move the cursor
    // or upset the count.
    const auto chars = decode(blank_control_characters(text));
    std::size_t total = 0;
    for (char32_t c : chars) total += char_width(c, WidthRule::ColumnsControlsNone);
    std::string out;
    if (total <= width) {
        for (char32_t c : chars) append_utf8_code_point(out, c);
        out.append(width - total, ' ');
        return out;
    }
    const std::size_t room = width >= 3 ? width - 3 : 0;
    std::size_t used = 0;
    for (char32_t c : chars) {
        const auto w = char_width(c, WidthRule::ColumnsControlsNone);
        // A wide character may not fit the last free column. With width 6 and characters of two
        // columns, room is 3: one character is kept, "..." brings the total to 5, and the padding
        // below adds the missing space.
        if (used + w > room) break;
        used += w;
        append_utf8_code_point(out, c);
    }
    // Below a width of 3 only that many dots are written.
    out += std::string_view("...", std::min<std::size_t>(3, width));
    used += std::min<std::size_t>(3, width);
    if (used < width) out.append(width - used, ' ');
    return out;
}

std::vector<SnapshotPrinter> filter_by_transport(const std::vector<SnapshotPrinter>& printers,
                                                 std::optional<PrinterTransport> filter) {
    if (!filter) return printers;
    std::vector<SnapshotPrinter> shown;
    for (const auto& printer : printers)
        if (printer.transport() == *filter) shown.push_back(printer);
    return shown;
}

std::string render_monitor_frame(const InventorySnapshot& snapshot, std::optional<PrinterTransport> filter) {
    using namespace std::chrono;
    // Splits the time into midnight and the time of day, with no time zone conversion: 3661
    // seconds after midnight prints as 01:01:01. Fractions of a second are not shown.
    const auto day = floor<days>(snapshot.updated_at);
    const hh_mm_ss<nanoseconds> clock{snapshot.updated_at - day};
    std::string frame = fmt::format("Known printers \u2014 updated {:02}:{:02}:{:02}\n", clock.hours().count(),
                                    clock.minutes().count(), clock.seconds().count());
    if (snapshot.warning) frame += "Warning: " + escape_for_terminal(*snapshot.warning) + "\n";
    const auto shown = filter_by_transport(snapshot.printers, filter);
    if (!shown.empty()) {
        frame += "\n";
        frame += table_row("NAME", "STATUS", "TRANSPORT", "CONNECTION", "PROFILE");
        for (const auto& printer : shown) {
            // One case per transport, so a new alternative fails to compile here. USB printers
            // show only vendor and product ids, so two devices of the same model have equal cells.
            const std::string connection = std::visit(
                Overloaded{
                    [](const SnapshotUsbConnection& usb) { return usb_ids_text(usb.vendor_id, usb.product_id); },
                    [](const NetworkEndpoint& network) { return format_host_port(network.host, network.port); },
                },
                printer.connection);
            frame += table_row(printer.name, to_string(printer.availability), to_string(printer.transport()),
                               connection, printer.profile ? std::string_view(*printer.profile) : "unassigned");
        }
    } else if (!snapshot.printers.empty()) {
        // Printers exist but the filter removed them all, unlike the empty inventory below.
        frame += "\nNo printers match the transport filter.\n";
    } else {
        frame += "\nNo printers configured.\n";
    }
    frame += "\nPress Ctrl+C to stop.\n";
    return frame;
}

}  // namespace kestrove
