/*
 * Ties raw mode and the visible cursor to the lifetime of one prompt. start enters raw mode, and
 * answer, also used by cancel and interrupt, writes the final line and leaves it; the destructor
 * does the rest for a prompt that ended early.
 */
#include "app/prompt/session.h"

#include <fmt/format.h>

namespace kestrove::prompt {

Session::~Session() {
    // Without a final line the cursor may still be hidden by the last draw.
    if (!finished_) screen_.restore_cursor();
    end();
}

void Session::end() {
    // Lets answer and the destructor both call end while raw mode is left once, and not at all if
    // start failed.
    if (raw_) {
        terminal_.leave_raw_mode();
        raw_ = false;
    }
}

PromptResult<void> Session::start() {
    auto entered = terminal_.enter_raw_mode();
    if (!entered) return Unexpected(PromptError::io(entered.error()));
    raw_ = true;
    return {};
}

PromptResult<platform::Key> Session::read_key() {
    auto key = terminal_.read_key();
    if (!key) return Unexpected(PromptError::io(key.error()));
    return std::move(*key);
}

PromptResult<void> Session::answer(std::string_view title, std::string_view answer) {
    const std::size_t columns = screen_.columns();
    std::size_t prefix_width = 0;
    std::string line = title_prefix(title, columns, prefix_width);
    line += fmt::format("{}{}{}", kStyleSelected,
                        sanitize_line(answer, columns > prefix_width + 1 ? columns - prefix_width - 1 : 0),
                        kStyleReset);
    // The result is held until raw mode has ended, so a failed write is still reported but cannot
    // skip that step.
    auto written = screen_.finish(line);
    finished_ = true;
    end();
    return written;
}

// A failure to write the line is dropped, so the caller still learns that the user canceled.
Unexpected<PromptError> Session::cancel(std::string_view title) {
    (void)answer(title, "<canceled>");
    return Unexpected(PromptError{PromptError::Kind::Canceled, {}});
}

Unexpected<PromptError> Session::interrupt(std::string_view title) {
    (void)answer(title, "<interrupted>");
    return Unexpected(PromptError{PromptError::Kind::Interrupted, {}});
}

}  // namespace kestrove::prompt
