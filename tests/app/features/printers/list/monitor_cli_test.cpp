// The live monitor screen: frame texts, cells, the terminal byte sequences, and the
// progress bar of the same terminal layer.
#include "app/features/printers/list/monitor_cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tests/app/features/printers/list/monitor_screen.h"
#include "tests/app/features/printers/snapshot_printers.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

using testing::network_printer;

// Renders the monitor's output into strings and compares it byte for byte. Snapshots built by hand
// go through the filter and the frame renderer, and every row is made of cells padded or cut to a
// fixed width. The screen and the progress bar write to a string writer that can be told to fail
// after a number of writes, so both the sequences and the error paths can be observed. The screen
// has to be entered before a frame can be drawn, and it is left exactly once. The bar draws
// nothing until it has both a message and a length.
SnapshotPrinter usb(std::string name, Availability availability) {
    return testing::usb_printer(std::move(name), availability, "epson-tm-t20");
}

// 2026-12-18T07:04:09.5Z
const SnapshotTime kAt{std::chrono::seconds(1797577449) + std::chrono::milliseconds(500)};

TEST(MonitorFrame, TableWithFixedColumnWidths) {
    InventorySnapshot snapshot{{usb("desk", Availability::Connected),
                                network_printer("office", Availability::Unavailable, "fe80::1", 9100)},
                               std::nullopt, kAt};
    const std::string frame = render_monitor_frame(snapshot, std::nullopt);
    // The fixed time ends in half a second, and the header drops the fraction: 07:04:09.5 shows as
    // 07:04:09. The cells are 20, 12, 10, 30 and 16 columns wide with one space between them, so
    // 88 + 4 = 92. The last cell is padded too, hence the trailing spaces. The IPv6 host gets
    // brackets so that its colons cannot run into the port.
    EXPECT_EQ(frame,
              "Known printers \u2014 updated 07:04:09\n"
              "\n"
              "NAME                 STATUS       TRANSPORT  CONNECTION                     PROFILE         \n"
              "desk                 connected    usb        04b8:0202                      epson-tm-t20    \n"
              "office               unavailable  network    [fe80::1]:9100                 unassigned      \n"
              "\n"
              "Press Ctrl+C to stop.\n");
    // Every row is 92 columns wide.
    EXPECT_EQ(std::string("NAME                 STATUS       TRANSPORT  CONNECTION                     PROFILE         ").size(), 92u);
}

TEST(MonitorFrame, EmptyAndFilteredAndWarning) {
    InventorySnapshot empty{{}, std::nullopt, kAt};
    EXPECT_EQ(render_monitor_frame(empty, std::nullopt),
              "Known printers \u2014 updated 07:04:09\n\nNo printers configured.\n\nPress Ctrl+C to stop.\n");

    InventorySnapshot only_network{{network_printer("office", Availability::Connected, "10.0.0.5", 9100)}, std::nullopt, kAt};
    // The snapshot does hold a printer, but the filter removes it. The text therefore differs from
    // that of an empty inventory, which would wrongly suggest that nothing is configured.
    EXPECT_EQ(render_monitor_frame(only_network, PrinterTransport::Usb),
              "Known printers \u2014 updated 07:04:09\n\nNo printers match the transport filter.\n\nPress Ctrl+C to stop.\n");

    // The warning holds a raw ESC byte, which would clear the screen if it were written as it is.
    // The frame shows it as the four characters \x1b, on a line directly under the header and
    // before the blank line.
    InventorySnapshot warned{{}, "invalid \x1b[2J config", kAt};
    EXPECT_EQ(render_monitor_frame(warned, std::nullopt),
              "Known printers \u2014 updated 07:04:09\nWarning: invalid \\x1b[2J config\n\nNo printers configured.\n\n"
              "Press Ctrl+C to stop.\n");
}

TEST(MonitorFrame, FilterKeepsSnapshotOrder) {
    std::vector<SnapshotPrinter> printers = {usb("b", Availability::Connected),
                                             network_printer("a", Availability::Connected, "h", 1),
                                             usb("c", Availability::Unavailable)};
    auto shown = filter_by_transport(printers, PrinterTransport::Usb);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, "b");
    EXPECT_EQ(shown[1].name, "c");
    // Without a filter all three printers pass, the network one included.
    EXPECT_EQ(filter_by_transport(printers, std::nullopt).size(), 3u);
}

// Widths count terminal columns, not bytes or characters. Text that is too wide is cut to leave
// three columns for the dots: 21 characters in 20 columns keep 17. Twelve wide characters also
// have 17 columns to use, but a ninth would need 18, so eight stay: 16 + 3 dots + 1 space of
// padding = 20. A newline becomes a space so that a cell cannot break its row, and the ESC byte
// does not survive.
TEST(FitCell, WidthsCutsAndControlCharacters) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc  "},
        {"12345678901234567890", 20, "12345678901234567890"},
        {"123456789012345678901", 20, "12345678901234567..."},
        {"new\nline\x1b", 10, "new line  "},
        {"\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd"
         "\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd",  // twelve wide characters, 24 columns
         20, "\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd\xe5\xae\xbd... "},
        {"e\xcc\x81", 3, "e\xcc\x81  "},  // a combining mark takes no column
        {"", 4, "    "},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_cell(c.text, c.width), c.expected) << c.text;
}

TEST(MonitorScreenSequences, EnterDrawLeave) {
    StringWriter out;
    {
        auto screen = enter_monitor_screen(out);
        ASSERT_TRUE(screen);
        EXPECT_EQ(out.text, testing::kMonitorEnter);
        // The writer collects everything, so it is emptied between steps to compare the bytes of
        // each step alone.
        out.text.clear();
        ASSERT_TRUE(draw_monitor_frame(*screen, kMonitorWaitingText));
        EXPECT_EQ(out.text, std::string(testing::kMonitorClear) + std::string(testing::kMonitorWaiting));
        // The size is in bytes: the ellipsis takes three in UTF-8, so 53 characters make 55 bytes.
        EXPECT_EQ(kMonitorWaitingText.size(), 55u);
        out.text.clear();
        leave_monitor_screen(*screen);
        EXPECT_EQ(out.text, testing::kMonitorLeave);
        // Emptied before the scope ends, so that a second leave sequence from the destructor would
        // show up in the check below.
        out.text.clear();
    }
    EXPECT_EQ(out.text, "");  // left once only

    // Here nobody leaves the screen explicitly, so the destructor has to do it. Otherwise an early
    // return would keep the user in the alternate screen with a hidden cursor.
    StringWriter dropped;
    { auto screen = enter_monitor_screen(dropped); }
    EXPECT_EQ(dropped.text, std::string(testing::kMonitorEnter) + std::string(testing::kMonitorLeave));
    // The function takes positions from zero while the terminal counts from one, so 0, 0 becomes
    // 1;1.
    EXPECT_EQ(cursor_position_sequence(0, 0), "\x1b[1;1H");
}

TEST(MonitorScreenSequences, FailuresAreWriteHumanOutputAndTheScreenIsLeft) {
    StringWriter out;
    out.fail_after = 2;  // entering fails at the clear
    auto screen = enter_monitor_screen(out);
    ASSERT_FALSE(screen);
    EXPECT_TRUE(screen.error().is<core_error::WriteHumanOutput>());
    // Just the two writes that succeeded are kept: switching to the alternate screen and hiding
    // the cursor.
    EXPECT_EQ(out.text, "\x1b[?1049h\x1b[?25l");

    StringWriter later;
    auto shown = enter_monitor_screen(later);
    ASSERT_TRUE(shown);
    // The limit counts from the writer's first write, so those already made by entering are added.
    // The two that still pass are the cursor move and the clear.
    later.fail_after = later.writes + 2;  // the frame text itself fails
    auto drawn = draw_monitor_frame(*shown, "frame");
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error().message(), "could not write command output: " + testing::errno_cause(EPIPE, 232));
}

TEST(ProgressBarLine, TemplateAndCharacters) {
    auto target = std::make_shared<StringWriter>();
    ProgressBar bar(target, 120);
    ASSERT_TRUE(bar.set_style("{msg} [{bar:10}] {pos}/{len}", "=> "));
    // Each of the three rejected styles has one fault: an unknown key, a width that is not a
    // number, and two bar characters where three are needed (filled, head, empty). A rejected
    // style leaves the earlier one in force, as the lines below show.
    EXPECT_FALSE(bar.set_style("{msg} {nope}", "=> "));
    EXPECT_FALSE(bar.set_style("{bar:x}", "=> "));
    EXPECT_FALSE(bar.set_style("{msg}", "=>"));
    bar.set_message("Scanning for network printers");
    // A length of zero gives an empty bar, not a division by zero.
    EXPECT_EQ(bar.line(), "Scanning for network printers [          ] 0/0");
    bar.set_length(4);
    bar.set_position(1);
    // One of four in ten columns is 2.5, shown as two filled columns, the head and seven blanks.
    // At 4/4 the head disappears and all ten are filled.
    EXPECT_EQ(bar.line(), "Scanning for network printers [==>       ] 1/4");
    bar.set_position(4);
    EXPECT_EQ(bar.line(), "Scanning for network printers [==========] 4/4");

    target->text.clear();
    bool ran = false;
    bar.suspend([&] { ran = true; });
    EXPECT_TRUE(ran);
    // Suspending erases the line, runs the callback and draws the line again. The callback prints
    // nothing here, so the two sequences stand next to each other.
    EXPECT_EQ(target->text, "\r\x1b[K\rScanning for network printers [==========] 4/4\x1b[K");
    target->text.clear();
    bar.finish_and_clear();
    EXPECT_EQ(target->text, "\r\x1b[K");
    bar.set_position(2);
    EXPECT_EQ(target->text, "\r\x1b[K");  // nothing drawn after finishing
}

TEST(ProgressBarLine, NarrowTerminalNeverWraps) {
    auto target = std::make_shared<StringWriter>();
    ProgressBar bar(target, 20);
    ASSERT_TRUE(bar.set_style("{msg} [{bar:40}] {pos}/{len}", "=> "));
    bar.set_length(254);
    // The length alone draws nothing, so what follows comes from the message alone.
    target->text.clear();
    bar.set_message("Scanning");
    // "Scanning [" takes 10 columns and 9 blanks of the 40-column bar still fit. The last column
    // stays free because filling it could wrap the line, and a carriage return would then no
    // longer reach its start.
    EXPECT_EQ(target->text, "\rScanning [         \x1b[K");  // 19 of 20 columns
}

TEST(ProgressBarLine, DrawnOnlyOnceTheMessageAndTheLengthAreKnown) {
    struct Case {
        const char* name;
        bool message_first;
    };
    for (const Case& c : {Case{"message first", true}, Case{"length first", false}}) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<StringWriter>();
        ProgressBar bar(target, 120);
        ASSERT_TRUE(bar.set_style("{msg} [{bar:4}] {pos}/{len}", "=> "));
        if (c.message_first) bar.set_message("Scanning"); else bar.set_length(14);
        bar.set_position(0);
        bar.suspend([] {});
        // Neither a position nor a suspend writes while one of the two is unknown, not even the
        // sequence that erases the line.
        EXPECT_EQ(target->text, "");
        if (c.message_first) bar.set_length(14); else bar.set_message("Scanning");
        EXPECT_EQ(target->text, "\rScanning [    ] 0/14\x1b[K");
    }
}

// Positions that come faster than the bar redraws are drawn once the interval is over.
TEST(ProgressBarLine, TrailingRedrawShowsTheLastPosition) {
    auto target = std::make_shared<StringWriter>();
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    // Held in an optional so that the test can destroy the bar while a redraw is still pending.
    // The list above is declared first and so outlives the bar, whose scheduler refers to it.
    std::optional<ProgressBar> bar(std::in_place, target, 120);
    bar->set_redraw_scheduler([&](std::chrono::milliseconds delay, std::function<void()> redraw) {
        scheduled.emplace_back(delay, std::move(redraw));
    });
    ASSERT_TRUE(bar->set_style("{msg} {pos}/{len}", "=> "));
    bar->set_message("Scanning");
    bar->set_length(14);
    for (std::uint64_t position = 1; position <= 13; ++position) bar->set_position(position);
    // At most one redraw is held at a time, never later than one interval.
    ASSERT_LE(scheduled.size(), 1u);
    for (const auto& [delay, redraw] : scheduled) EXPECT_LE(delay, ProgressBar::kRedrawInterval);
    // The entries are moved out before they run, because a redraw may schedule another one and so
    // change the list during the loop.
    auto run_scheduled = [&] {
        auto pending = std::move(scheduled);
        scheduled.clear();
        for (auto& [delay, redraw] : pending) redraw();
    };
    run_scheduled();
    const std::string last = "\rScanning 13/14\x1b[K";
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(target->text.size(), last.size());
    // The end alone is compared, since how many earlier positions were drawn depends on timing.
    EXPECT_EQ(target->text.substr(target->text.size() - last.size()), last);

    // A redraw that fires after the bar is gone does nothing.
    bar->set_position(14);
    bar.reset();
    run_scheduled();
}

}  // namespace
}  // namespace kestrove
