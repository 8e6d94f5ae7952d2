#pragma once
// A one-line text question, and the yes/no question built on it.
//
// Drawn as "? {title} ({default}) {typed text}" with the cursor in the text, and the
// validator's message on the line below after a refused answer. Left/Right/Home/End move in the
// text, Backspace/Delete remove a character, printable keys insert; Enter answers: an empty text
// takes the default when there is one, then the validator decides (a refusal shows its message
// and the question stays open).
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::prompt {

// Nothing accepts the answer; a message refuses it.
using TextValidator = std::function<std::optional<std::string>(std::string_view answer)>;

struct TextConfig {
    std::string title;
    std::optional<std::string> default_value;  // taken for an empty answer; shown in parentheses
    std::optional<std::string> hint;           // shown in parentheses instead of the default
    std::optional<std::string> help;           // shown in brackets below the question
    TextValidator validator;                   // empty: every answer is accepted
};

// The state machine behind run_text.
class TextState {
public:
    enum class Step : std::uint8_t { Continue, Submitted, Canceled, Interrupted };

    explicit TextState(const TextConfig& config) : config_(config) {}

    Step handle(const platform::Key& key);
    const std::string& text() const { return text_; }
    // The accepted answer once handle() returned Submitted.
    const std::string& answer() const { return answer_; }
    const std::optional<std::string>& error() const { return error_; }

    // Lines to draw and where the cursor goes (line 0, display column).
    std::vector<std::string> render(std::size_t columns, std::size_t& cursor_column) const;

private:
    std::size_t byte_offset(std::size_t character) const;
    std::size_t length() const;

    const TextConfig& config_;
    std::string text_;
    std::size_t cursor_ = 0;  // in characters
    std::optional<std::string> error_;
    std::string answer_;
};

PromptResult<std::string> run_text(platform::Terminal& terminal, const TextConfig& config);

struct ConfirmConfig {
    std::string title;
    bool default_value = true;  // the answer to an empty line, shown as (Y/n) or (y/N)
    std::optional<std::string> help;
};

// y, yes, n or no in any letter case; anything else is refused with "Type either 'y' or 'n'".
// The answer line shows "Yes" or "No".
PromptResult<bool> run_confirm(platform::Terminal& terminal, const ConfirmConfig& config);

}  // namespace kestrove::prompt
