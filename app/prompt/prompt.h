#pragma once
// Terminal prompts: a yes/no question (confirm.h), a selection list with type-to-filter
// (select.h) and a text question with an optional default and validator (text.h).
//
// Every prompt reads keys from standard input (from the console device /dev/tty when standard
// input is redirected, so that piped data is never taken for keys) and draws on standard
// error, through platform::Terminal; tests pass a platform::FakeTerminal. A prompt puts the terminal into raw
// mode only while it runs and always restores it, also on failure. Keys common to all prompts:
// Enter answers, Esc cancels (PromptError::Canceled), Ctrl+C interrupts
// (PromptError::Interrupted). After the answer the prompt leaves one line behind:
// "? {title} {answer}".
//
// Typical use:
//     auto terminal = open_prompt_terminal();          // NotTty without a console or stderr tty
//     if (!terminal) return fail(terminal.error().message());
//     SelectConfig config{.title = "Printer", .options = labels, .page_size = 7};
//     auto index = run_select(**terminal, config);     // index into config.options
#include "app/platform/terminal.h"
#include "render/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrove::prompt {

// The failure of a prompt. message() gives the texts the commands show after their own prefix.
struct PromptError {
    enum class Kind : std::uint8_t {
        Canceled,              // "Operation was canceled by the user" (Esc)
        Interrupted,           // "Operation was interrupted by the user" (Ctrl+C)
        NotTty,                // "The input device is not a TTY"
        Io,                    // "IO error: {detail}"
        InvalidConfiguration,  // "The prompt configuration is invalid: {detail}"
    };
    Kind kind = Kind::Canceled;
    std::string detail;

    // A failure of the terminal the prompt runs on.
    static PromptError io(const platform::OsError& cause);
    std::string message() const;
    bool operator==(const PromptError&) const = default;
};

template <class T>
using PromptResult = Result<T, PromptError>;

// The process's terminal (standard input or the console device, and standard error), or NotTty.
PromptResult<std::unique_ptr<platform::Terminal>> open_prompt_terminal();

}  // namespace kestrove::prompt
