#pragma once
// One prompt's hold on the terminal: raw mode from start() until the session ends (also on
// failure), the redrawn screen, and the line each outcome leaves behind.
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"
#include "app/prompt/screen.h"

#include <string_view>

namespace kestrove::prompt {

class Session {
public:
    explicit Session(platform::Terminal& terminal) : terminal_(terminal), screen_(terminal) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    PromptResult<void> start();
    PromptResult<platform::Key> read_key();
    Screen& screen() { return screen_; }

    // Leaves "? {title} {answer}" and ends raw mode.
    PromptResult<void> answer(std::string_view title, std::string_view answer);
    // Leave "? {title} <canceled>" (or "<interrupted>") and give the matching error.
    Unexpected<PromptError> cancel(std::string_view title);
    Unexpected<PromptError> interrupt(std::string_view title);

private:
    void end();

    platform::Terminal& terminal_;
    Screen screen_;
    bool raw_ = false;
    bool finished_ = false;
};

}  // namespace kestrove::prompt
