#pragma once
// A progress bar drawn on standard error, with `suspend` for printing lines above it.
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
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/standard_output.h"

namespace kestrove {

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
