/*
 * Turns prompt failures into the texts shown to users and opens the terminal the prompts run on.
 */
#include "app/prompt/prompt.h"

#include "app/core/errors.h"

namespace kestrove::prompt {

PromptError PromptError::io(const platform::OsError& cause) { return PromptError{Kind::Io, IoError(cause).to_string()}; }

std::string PromptError::message() const {
    switch (kind) {
        case Kind::Canceled: return "Operation was canceled by the user";
        case Kind::Interrupted: return "Operation was interrupted by the user";
        case Kind::NotTty: return "The input device is not a TTY";
        case Kind::Io: return "IO error: " + detail;
        case Kind::InvalidConfiguration: return "The prompt configuration is invalid: " + detail;
    }
    // Reached only if kind holds a value outside the enumeration, as each enumerator returns
    // above.
    return {};
}

PromptResult<std::unique_ptr<platform::Terminal>> open_prompt_terminal() {
    auto terminal = platform::open_standard_terminal(platform::KeySource::StandardInputOrConsole);
    // The cause of a failed opening is dropped, since the NotTty text has no place for a detail.
    if (!terminal) return Unexpected(PromptError{PromptError::Kind::NotTty, {}});
    return terminal;
}

}  // namespace kestrove::prompt
