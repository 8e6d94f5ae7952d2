#pragma once
// The terminal pieces of full-screen and progress output:
//
//   - the process-wide standard output lock (LockedStdout): while one is held no other part
//     of the process writes to standard output through it, so frames are never interleaved;
//   - the terminal commands of the live monitor (alternate screen, cursor, clearing) as the
//     ANSI sequences that terminals on Linux understand;
//   - a progress bar drawn on standard error, with `suspend` for printing lines above it.
//
//   auto out = lock_standard_output();
//   KESTROVE_TRY(send_terminal_command(out, TerminalCommand::EnterAlternateScreen));
//
//   ProgressBar bar;                       // drawn only when standard error is a terminal
//   if (!bar.set_style("{msg} [{bar:40}] {pos}/{len}", "=> ")) fatal_stop("...");
//   bar.set_message("Scanning");
//   bar.set_length(254);
//   bar.suspend([&] { (void)write_standard_stream(StandardStream::Error, "found one\n"); });
//   bar.set_position(10);
//   bar.finish_and_clear();
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove {

// Somewhere text goes: standard output, or a string in tests.
class TextWriter {
public:
    virtual ~TextWriter() = default;
    virtual Result<void, platform::OsError> write(std::string_view text) = 0;
    virtual Result<void, platform::OsError> flush() = 0;
};

// A TextWriter into a string; never fails unless told to fail after `fail_after` writes.
class StringWriter final : public TextWriter {
public:
    std::string text;
    std::size_t writes = 0;
    std::size_t fail_after = static_cast<std::size_t>(-1);
    Result<void, platform::OsError> write(std::string_view part) override;
    Result<void, platform::OsError> flush() override { return {}; }
};

// Holds the process-wide standard output lock; each write goes out whole through
// write_standard_stream, so flush has nothing left to do. The lock is not tied to a thread, so a
// coroutine may hold it across suspension points.
class LockedStdout final : public TextWriter {
public:
    LockedStdout(LockedStdout&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    LockedStdout& operator=(LockedStdout&&) = delete;
    ~LockedStdout() override { release(); }

    Result<void, platform::OsError> write(std::string_view text) override;
    Result<void, platform::OsError> flush() override;
    // Lets the lock go early; later writes are refused.
    void release();

private:
    friend LockedStdout lock_standard_output();
    LockedStdout() : held_(true) {}
    bool held_;
};

// Waits until no other LockedStdout exists, then returns one.
LockedStdout lock_standard_output();

enum class TerminalCommand : std::uint8_t {
    EnterAlternateScreen,  // ESC [?1049h
    LeaveAlternateScreen,  // ESC [?1049l
    HideCursor,            // ESC [?25l
    ShowCursor,            // ESC [?25h
    ClearScreen,           // ESC [2J
    CursorHome,            // ESC [1;1H (row 1, column 1)
};

// The ANSI sequence of a command.
std::string_view terminal_command_sequence(TerminalCommand command);
// ESC "[" row+1 ";" column+1 "H" for a zero-based row and column.
std::string cursor_position_sequence(std::uint32_t row, std::uint32_t column);
// Writes the command's sequence and flushes.
Result<void, platform::OsError> send_terminal_command(TextWriter& out, TerminalCommand command);

// Display columns of standard error's terminal, or nothing when it is not a terminal.
std::optional<std::size_t> standard_error_columns();

// A one-line progress bar on standard error. The template knows {msg}, {pos}, {len} and
// {bar:WIDTH}; the progress characters are filled, current and empty (for example "=> ").
// Nothing is drawn when standard error is not a terminal, nor before both the message and the
// length are set. Position changes are drawn at most every kRedrawInterval; one that comes
// sooner is drawn when the interval is over, through the redraw scheduler, so the bar always
// ends up showing the last position. All operations are thread-safe.
class ProgressBar {
public:
    static constexpr std::chrono::milliseconds kRedrawInterval{50};
    // Runs `redraw` once, `delay` from now, on the caller's event loop (never before it
    // returns). `redraw` may outlive the bar; it does nothing then.
    using RedrawScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> redraw)>;

    ProgressBar();
    // For tests: draw into `target` as if it were a terminal of `columns` columns.
    ProgressBar(std::shared_ptr<TextWriter> target, std::size_t columns);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Without a scheduler a position change that comes too soon waits for the next draw.
    void set_redraw_scheduler(RedrawScheduler scheduler);
    // False (and the style unchanged) when the template or the characters are not valid.
    bool set_style(std::string_view template_text, std::string_view progress_chars);
    void set_message(std::string message);
    void set_length(std::uint64_t length);
    void set_position(std::uint64_t position);
    // Hides the bar, runs `output` (which may write to either stream), then draws it again.
    void suspend(const std::function<void()>& output);
    // Removes the bar from the terminal; later changes draw nothing.
    void finish_and_clear();

    // The text of the bar line for the current values (no control sequences).
    std::string line() const;

private:
    struct Piece {
        enum class Kind : std::uint8_t { Literal, Message, Position, Length, Bar } kind;
        std::string text;
        std::size_t width = 0;
    };
    void draw_locked(bool force);
    void clear_locked();
    std::string line_locked() const;
    void redraw_if_pending();


    mutable std::mutex mutex_;
    std::shared_ptr<TextWriter> target_;  // null: standard error
    bool enabled_ = false;
    std::size_t columns_ = 80;
    std::vector<Piece> pieces_;
    std::array<std::string, 3> chars_{"=", ">", " "};  // filled, current, empty
    std::string message_;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;
    bool message_set_ = false;
    bool length_set_ = false;
    bool drawn_ = false;
    bool finished_ = false;
    bool redraw_pending_ = false;    // a change not drawn yet
    bool redraw_scheduled_ = false;  // the scheduler holds a redraw
    RedrawScheduler scheduler_;
    std::int64_t last_draw_ms_ = 0;
    // Lets a scheduled redraw find out whether the bar still exists.
    struct Liveness {
        std::mutex mutex;
        ProgressBar* bar = nullptr;
    };
    std::shared_ptr<Liveness> liveness_;
};

}  // namespace kestrove
