/*
 * Asks for one line of text and builds the yes/no question on the same loop. TextState keeps UTF-8
 * text with a cursor counted in characters, and converts it to byte offsets for each edit.
 * run_text_state draws, reads a key and passes it to handle until a step ends the prompt; its
 * on_submit callback then writes the answer line and makes the result, which is where run_text and
 * run_confirm differ.
 */
#include "app/prompt/text.h"

#include "app/prompt/screen.h"
#include "app/prompt/session.h"
#include "app/platform/utf8_text.h"

#include <fmt/format.h>

namespace kestrove::prompt {
namespace {

using platform::Key;
using platform::KeyCode;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change, which is enough for the words run_confirm compares.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::size_t TextState::length() const {
    return utf8_character_count(text_);
}

std::size_t TextState::byte_offset(std::size_t character) const {
    return utf8_character_offset(text_, character);
}

TextState::Step TextState::handle(const Key& key) {
    switch (key.code) {
        case KeyCode::Escape: return Step::Canceled;
        case KeyCode::Interrupt: return Step::Interrupted;
        case KeyCode::Enter: {
            // Works on a copy, so a refused answer leaves the typed text in place for editing.
            std::string candidate = text_;
            // The default passes through the validator like typed text, so a default the validator
            // refuses cannot be submitted.
            if (candidate.empty() && config_.default_value) candidate = *config_.default_value;
            if (config_.validator) {
                if (auto refusal = config_.validator(candidate)) {
                    // The message stays below the question during further editing, until another
                    // refusal replaces it.
                    error_ = std::move(refusal);
                    return Step::Continue;
                }
            }
            answer_ = std::move(candidate);
            return Step::Submitted;
        }
        case KeyCode::Left:
            if (cursor_ > 0) --cursor_;
            break;
        case KeyCode::Right:
            if (cursor_ < length()) ++cursor_;
            break;
        case KeyCode::Home: cursor_ = 0; break;
        case KeyCode::End: cursor_ = length(); break;
        case KeyCode::Backspace:
            if (cursor_ > 0) {
                const std::size_t from = byte_offset(cursor_ - 1);
                // Erases all bytes of one character. In "aé" with the cursor at 2, the offsets are
                // 1 and 3, so two bytes go.
                text_.erase(from, byte_offset(cursor_) - from);
                --cursor_;
            }
            break;
        case KeyCode::Delete:
            if (cursor_ < length()) {
                const std::size_t from = byte_offset(cursor_);
                text_.erase(from, byte_offset(cursor_ + 1) - from);
            }
            break;
        case KeyCode::Char:
            text_.insert(byte_offset(cursor_), key.text);
            // The cursor moves by one, so a Char key must carry exactly one character.
            ++cursor_;
            break;
        default: break;
    }
    return Step::Continue;
}

std::vector<std::string> TextState::render(std::size_t columns, std::size_t& cursor_column) const {
    std::size_t prefix_width = 0;
    std::string first = title_prefix(config_.title, columns, prefix_width);
    // The hint wins over the default; with neither, no parentheses are drawn.
    if (const auto& hint = config_.hint ? config_.hint : config_.default_value) {
        // Limited to half the width, so a long default leaves space for typing.
        const std::string shown = sanitize_line(*hint, columns / 2);
        first += fmt::format("{}({}){} ", kStyleHelp, shown, kStyleReset);
        // The 3 stands for two parentheses and the space after them, so "Y/n" adds 6 columns.
        prefix_width += display_width(shown) + 3;
    }
    // One column is kept for the cursor when it stands behind the last character. At 80 columns a
    // prefix of 10 leaves 69.
    const std::size_t room = columns > prefix_width + 1 ? columns - prefix_width - 1 : 0;
    // Show the end of a text that does not fit, so the cursor stays visible.
    std::string before = text_.substr(0, byte_offset(cursor_));
    // Cleaned without a cut first, because the width must be measured on what is really shown.
    std::string shown_before = sanitize_line(before, SIZE_MAX);
    // Drops whole characters from the front: with room for 5 columns, "abcdefgh" becomes "defgh".
    // The check for empty text ends the loop in any case.
    while (display_width(shown_before) > room && !shown_before.empty()) {
        shown_before.erase(0, utf8_character_end(shown_before, 0));
    }
    const std::size_t before_width = display_width(shown_before);
    // The loop above guarantees before_width <= room, so the subtraction cannot wrap. Text after
    // the cursor gets what is left, possibly nothing.
    const std::string after = sanitize_line(text_.substr(byte_offset(cursor_)), room - before_width);
    first += shown_before + after;
    // A display column, not a character count, since wide characters take two columns.
    cursor_column = prefix_width + before_width;
    std::vector<std::string> lines{std::move(first)};
    if (error_) lines.push_back(fmt::format("{}# {}{}", kStyleError, sanitize_line(*error_, columns > 3 ? columns - 3 : 0), kStyleReset));
    if (config_.help) lines.push_back(fmt::format("{}[{}]{}", kStyleHelp, sanitize_line(*config_.help, columns > 3 ? columns - 3 : 0), kStyleReset));
    return lines;
}

namespace {

// Runs the text prompt until it ends; `on_submit(session, answer)` leaves the answer line and
// gives the result.
template <class T, class OnSubmit>
PromptResult<T> run_text_state(platform::Terminal& terminal, const TextConfig& config, OnSubmit on_submit) {
    Session session(terminal);
    KESTROVE_TRY(session.start());
    // The state refers to config, so config must live until this function returns.
    TextState state(config);
    while (true) {
        std::size_t column = 0;
        const auto lines = state.render(session.screen().columns(), column);
        KESTROVE_TRY(session.screen().draw(lines, 0, column));
        const Key key = KESTROVE_TRY(session.read_key());
        switch (state.handle(key)) {
            case TextState::Step::Continue: break;
            case TextState::Step::Submitted: return on_submit(session, state.answer());
            case TextState::Step::Canceled: return session.cancel(config.title);
            case TextState::Step::Interrupted: return session.interrupt(config.title);
        }
    }
}

}  // namespace

PromptResult<std::string> run_text(platform::Terminal& terminal, const TextConfig& config) {
    return run_text_state<std::string>(
        terminal, config, [&](Session& session, const std::string& answer) -> PromptResult<std::string> {
            // If the answer line cannot be written, the caller gets that error instead of the
            // answer.
            KESTROVE_TRY(session.answer(config.title, answer));
            return answer;
        });
}

PromptResult<bool> run_confirm(platform::Terminal& terminal, const ConfirmConfig& config) {
    TextConfig text;
    text.title = config.title;
    text.help = config.help;
    // An empty line becomes "y" or "n" and is then checked and read like a typed answer. The hint
    // shows both choices in its place.
    text.default_value = config.default_value ? "y" : "n";
    text.hint = config.default_value ? "Y/n" : "y/N";
    text.validator = [](std::string_view answer) -> std::optional<std::string> {
        const std::string lower = lower_ascii(answer);
        if (lower == "y" || lower == "yes" || lower == "n" || lower == "no") return std::nullopt;
        return std::string("Type either 'y' or 'n'");
    };
    return run_text_state<bool>(
        terminal, text, [&](Session& session, const std::string& answer) -> PromptResult<bool> {
            const std::string lower = lower_ascii(answer);
            // The validator let only four words through, so whatever is not "y" or "yes" here is
            // "n" or "no".
            const bool yes = lower == "y" || lower == "yes";
            KESTROVE_TRY(session.answer(config.title, yes ? "Yes" : "No"));
            return yes;
        });
}

}  // namespace kestrove::prompt
