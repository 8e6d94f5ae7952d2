// The portable part of the progress bar; where it draws is in screen_system.h.
#include "app/platform/progress_bar.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/platform/screen_system.h"
#include "app/platform/terminal_commands.h"
#include "app/platform/utf8_text.h"

namespace kestrove {

namespace {

// A steady clock, so that setting the system time neither stalls nor hastens a redraw.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Drawing is switched on only when standard error reports a column count. Until set_style
// succeeds, the line consists of the message alone.
ProgressBar::ProgressBar() : target_(screen_system::standard_error_writer()), liveness_(std::make_shared<Liveness>()) {
    liveness_->bar = this;
    if (auto columns = standard_error_columns()) {
        enabled_ = true;
        columns_ = *columns;
    }
    pieces_.push_back(Piece{Piece::Kind::Message, {}, 0});
}

ProgressBar::ProgressBar(std::shared_ptr<TextWriter> target, std::size_t columns)
    : target_(std::move(target)), enabled_(true), columns_(columns), liveness_(std::make_shared<Liveness>()) {
    // Scheduled callbacks reach the bar through this pointer, so they may outlive it.
    liveness_->bar = this;
    pieces_.push_back(Piece{Piece::Kind::Message, {}, 0});
}

// Clearing the back pointer first waits for a callback that is redrawing and makes later ones do
// nothing. The two locks are not nested here: a callback takes liveness_->mutex and then mutex_,
// so holding them in the opposite order could deadlock.
ProgressBar::~ProgressBar() {
    {
        std::lock_guard alive(liveness_->mutex);
        liveness_->bar = nullptr;
    }
    std::lock_guard lock(mutex_);
    clear_locked();
}

void ProgressBar::set_redraw_scheduler(RedrawScheduler scheduler) {
    std::lock_guard lock(mutex_);
    scheduler_ = std::move(scheduler);
}

void ProgressBar::redraw_if_pending() {
    std::lock_guard lock(mutex_);
    // Lowered even when a forced draw has already done the work, or no later redraw would be
    // scheduled.
    redraw_scheduled_ = false;
    if (redraw_pending_) draw_locked(true);
}

// Parses into local variables and takes the lock only at the end, so a refused style leaves the
// bar unchanged. "{msg} [{bar:40}] {pos}/{len}" becomes seven pieces, three of them literals.
// Braces have no escape: a stray one or an unknown key refuses the style.
bool ProgressBar::set_style(std::string_view template_text, std::string_view progress_chars) {
    // Three whole characters, or the style is refused.
    std::vector<std::string> chars;
    bool ok = true;
    for_each_utf8(
        progress_chars, [&](char32_t, std::string_view bytes) { chars.emplace_back(bytes); },
        [&](unsigned char) { ok = false; });
    if (!ok || chars.size() != 3) return false;
    std::vector<Piece> pieces;
    std::string literal;
    std::size_t i = 0;
    while (i < template_text.size()) {
        char c = template_text[i];
        if (c == '}') return false;
        if (c != '{') {
            literal.push_back(c);
            ++i;
            continue;
        }
        auto close = template_text.find('}', i);
        if (close == std::string_view::npos) return false;
        auto key = template_text.substr(i + 1, close - i - 1);
        if (!literal.empty()) pieces.push_back(Piece{Piece::Kind::Literal, std::exchange(literal, {}), 0});
        if (key == "msg") {
            pieces.push_back(Piece{Piece::Kind::Message, {}, 0});
        } else if (key == "pos") {
            pieces.push_back(Piece{Piece::Kind::Position, {}, 0});
        } else if (key == "len") {
            pieces.push_back(Piece{Piece::Kind::Length, {}, 0});
        } else if (key.starts_with("bar:")) {
            auto digits = key.substr(4);
            std::size_t width = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
            // The whole remainder must be a number from 1 to 1000: "bar:", "bar:4x" and "bar:0"
            // are refused.
            if (ec != std::errc{} || end != digits.data() + digits.size() || width == 0 || width > 1000) return false;
            pieces.push_back(Piece{Piece::Kind::Bar, {}, width});
        } else {
            return false;
        }
        i = close + 1;
    }
    if (!literal.empty()) pieces.push_back(Piece{Piece::Kind::Literal, std::move(literal), 0});
    std::lock_guard lock(mutex_);
    pieces_ = std::move(pieces);
    for (std::size_t k = 0; k < chars_.size(); ++k) chars_[k] = std::move(chars[k]);
    draw_locked(true);
    return true;
}

void ProgressBar::set_message(std::string message) {
    std::lock_guard lock(mutex_);
    message_ = std::move(message);
    message_set_ = true;
    draw_locked(true);
}

void ProgressBar::set_length(std::uint64_t length) {
    std::lock_guard lock(mutex_);
    length_ = length;
    length_set_ = true;
    draw_locked(true);
}

void ProgressBar::set_position(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    // Not forced, unlike the other setters, so frequent position updates are throttled.
    draw_locked(false);
}

void ProgressBar::suspend(const std::function<void()>& output) {
    std::lock_guard lock(mutex_);
    clear_locked();
    // Runs with mutex_ held, which keeps other threads from redrawing the bar in the middle of the
    // output.
    output();
    // Buffered output has to reach the terminal before the bar is drawn again, or it would land on
    // the bar's line.
    std::fflush(stdout);
    std::fflush(stderr);
    draw_locked(true);
}

void ProgressBar::finish_and_clear() {
    std::lock_guard lock(mutex_);
    clear_locked();
    // From here on draw_locked returns at once, so late updates and scheduled redraws leave the
    // line clear.
    finished_ = true;
}

std::string ProgressBar::line() const {
    std::lock_guard lock(mutex_);
    return line_locked();
}

std::string ProgressBar::line_locked() const {
    std::string out;
    for (const auto& piece : pieces_) {
        switch (piece.kind) {
            case Piece::Kind::Literal: out += piece.text; break;
            case Piece::Kind::Message: out += message_; break;
            case Piece::Kind::Position: out += std::to_string(position_); break;
            case Piece::Kind::Length: out += std::to_string(length_); break;
            case Piece::Kind::Bar: {
                // A position beyond the length fills the bar, while the position piece still
                // prints the real number.
                const std::uint64_t pos = std::min(position_, length_);
                // In floating point: width * position could overflow 64 bits.
                std::size_t filled = 0;
                if (length_ > 0) {
                    long double fraction = static_cast<long double>(pos) / static_cast<long double>(length_);
                    // The cast rounds down: 3 of 8 at width 10 is 3.75, giving 3 filled cells, one
                    // head cell and 6 empty ones.
                    filled = static_cast<std::size_t>(fraction * static_cast<long double>(piece.width));
                    if (filled > piece.width) filled = piece.width;
                }
                for (std::size_t k = 0; k < filled; ++k) out += chars_[0];
                std::size_t rest = piece.width - filled;
                // The head appears once there is progress and vanishes when the bar is full.
                if (rest > 0 && pos > 0) {
                    out += chars_[1];
                    --rest;
                }
                for (std::size_t k = 0; k < rest; ++k) out += chars_[2];
                break;
            }
        }
    }
    return out;
}

// The caller holds mutex_. An unforced draw that comes too soon is put off rather than lost: it is
// marked pending for the scheduled callback or the next draw that goes through.
void ProgressBar::draw_locked(bool force) {
    // An empty bar without its message says nothing: wait until both are known.
    if (!enabled_ || finished_ || !message_set_ || !length_set_) return;
    const auto now = now_ms();
    const std::int64_t interval = kRedrawInterval.count();
    if (!force && drawn_ && now - last_draw_ms_ < interval) {
        redraw_pending_ = true;
        if (scheduler_ && !redraw_scheduled_) {
            redraw_scheduled_ = true;
            std::weak_ptr<Liveness> weak = liveness_;
            // With an interval of 100 ms and a draw 30 ms ago, the delay is 70 ms. The scheduler
            // is called under mutex_, so it must queue the callback rather than run it on the
            // spot, since the callback locks liveness->mutex before mutex_.
            scheduler_(std::chrono::milliseconds(interval - (now - last_draw_ms_)), [weak] {
                auto liveness = weak.lock();
                if (!liveness) return;
                // Held during the redraw, so the destructor cannot get past its first step
                // meanwhile.
                std::lock_guard alive(liveness->mutex);
                if (liveness->bar) liveness->bar->redraw_if_pending();
            });
        }
        return;
    }
    last_draw_ms_ = now;
    redraw_pending_ = false;
    // One column short of the width, so that the terminal never wraps the line.
    std::string text = "\r";
    // A width of 80 leaves 79 columns; for 0 or 1 the result is 1, as subtracting from an unsigned
    // 0 would wrap.
    text += cut_to_columns(line_locked(), columns_ > 1 ? columns_ - 1 : 1);
    // Erases from the cursor to the end of the line, where a longer earlier text would otherwise
    // remain.
    text += "\x1b[K";
    if (target_->write(text)) drawn_ = true;
    (void)target_->flush();
}

void ProgressBar::clear_locked() {
    if (!enabled_ || !drawn_) return;
    (void)target_->write("\r\x1b[K");
    (void)target_->flush();
    // This also lifts the throttle, so the next draw goes out at once.
    drawn_ = false;
}

}  // namespace kestrove
