/*
 * Runs a list that narrows as the user types. SelectState holds the typed text, the matching
 * option indices in score order, the cursor and the page start; each key goes through handle, and
 * each change of the text rebuilds the matches and resets cursor and page. run_select loops over
 * draw, read and handle until a step other than Continue ends it. Cursor and page count positions
 * in the filtered list, while results are indices into the options.
 */
#include "app/prompt/select.h"

#include "app/prompt/screen.h"
#include "app/prompt/session.h"
#include "app/platform/utf8_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrove::prompt {
namespace {

using platform::Key;
using platform::KeyCode;

// Each character lower-cased by its simple mapping; a byte that starts none stands as U+FFFD.
std::vector<char32_t> lower_codepoints(std::string_view text) {
    std::vector<char32_t> out;
    for_each_utf8(
        text, [&](char32_t c, std::string_view) { out.push_back(simple_lower_case(c)); },
        [&](unsigned char) { out.push_back(simple_lower_case(0xFFFD)); });
    return out;
}

// Removes the last character (code point) of a UTF-8 text.
void pop_character(std::string& text) { text.erase(utf8_last_character_start(text)); }

}  // namespace

// Walks the label once and takes the first possible place for each typed character, without
// looking for a better one later. A match gives 1 point, 5 more right after another match and 3
// more at a word start. For "Label Printer", "lp" scores 4 + 4 = 8 and returns 8000 - 13 = 7987,
// while "la" scores 4 + 6 = 10 and returns 9987.
std::optional<std::int64_t> fuzzy_score(std::string_view typed, std::string_view label, std::size_t) {
    const auto needle = lower_codepoints(typed);
    if (needle.empty()) return 0;
    const auto haystack = lower_codepoints(label);
    std::int64_t score = 0;
    std::size_t n = 0;
    bool previous_matched = false;
    for (std::size_t i = 0; i < haystack.size() && n < needle.size(); ++i) {
        if (haystack[i] == needle[n]) {
            score += 1;
            if (previous_matched) score += 5;
            // A word starts at the first character or after one that is neither a letter nor a
            // number, such as a space or hyphen.
            if (i == 0 || !is_letter_or_number(haystack[i - 1])) score += 3;
            previous_matched = true;
            ++n;
        } else {
            previous_matched = false;
        }
    }
    // Typed characters left over mean no match, which hides the option. Otherwise the score is
    // multiplied by 1000 and the length capped at 999, so length can only decide between equal
    // scores.
    if (n < needle.size()) return std::nullopt;
    // Shorter labels are closer matches.
    return score * 1000 - static_cast<std::int64_t>(std::min<std::size_t>(haystack.size(), 999));
}

PromptResult<void> validate_select_config(const SelectConfig& config) {
    const auto invalid = [](std::string detail) {
        return Unexpected(PromptError{PromptError::Kind::InvalidConfiguration, std::move(detail)});
    };
    if (config.options.empty()) return invalid("Available options can not be empty");
    if (config.page_size == 0) return invalid("Page size must be greater than 0");
    // This also keeps the start position valid for the full list; the empty list was refused
    // above, so the length shown is at least 1.
    if (config.starting_cursor >= config.options.size()) {
        return invalid(fmt::format("Starting cursor index {} is out-of-bounds for length {} of options",
                                   config.starting_cursor, config.options.size()));
    }
    if (!config.scorer) return invalid("A scorer is required");
    return {};
}

// Keeps a reference to the config, which must outlive this object.
SelectState::SelectState(const SelectConfig& config) : config_(config) {
    refilter();
    // The start position counts in the filtered list. With the default scorer an empty text gives
    // each option 0, so it equals the option's index; a scorer that hides options can shorten the
    // list, and move_to then clamps the position.
    move_to(config.starting_cursor);
}

std::optional<std::size_t> SelectState::selected() const {
    if (filtered_.empty()) return std::nullopt;
    return filtered_[cursor_];
}

void SelectState::refilter() {
    std::vector<std::pair<std::int64_t, std::size_t>> scored;
    for (std::size_t i = 0; i < config_.options.size(); ++i) {
        if (auto score = config_.scorer(typed_, config_.options[i], i)) scored.emplace_back(*score, i);
    }
    // The sort must be stable, because equal scores have to keep the order of the options.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    filtered_.clear();
    for (const auto& entry : scored) filtered_.push_back(entry.second);
    // The old position may lie beyond the new, shorter list, so cursor and page both return to the
    // top.
    cursor_ = 0;
    page_start_ = 0;
}

void SelectState::move_to(std::size_t position) {
    if (filtered_.empty()) return;
    cursor_ = std::min(position, filtered_.size() - 1);
    // Scroll just enough to keep the cursor on the page.
    if (cursor_ < page_start_) page_start_ = cursor_;
    // With a page size of 7 and the cursor moving to 9 from a page starting at 0, the page starts
    // at 9 + 1 - 7 = 3 and shows positions 3 to 9.
    if (cursor_ >= page_start_ + config_.page_size) page_start_ = cursor_ + 1 - config_.page_size;
}

SelectState::Step SelectState::handle(const Key& key) {
    const std::size_t count = filtered_.size();
    switch (key.code) {
        // Submitted is returned only with an option under the cursor, and run_select relies on
        // this when it dereferences selected().
        case KeyCode::Enter: return filtered_.empty() ? Step::Continue : Step::Submitted;
        case KeyCode::Escape: return Step::Canceled;
        case KeyCode::Interrupt: return Step::Interrupted;
        case KeyCode::Up:
            if (count > 0) move_to(cursor_ == 0 ? count - 1 : cursor_ - 1);
            break;
        case KeyCode::Down:
            if (count > 0) move_to(cursor_ + 1 == count ? 0 : cursor_ + 1);
            break;
        // The comparison keeps the unsigned subtraction from wrapping: with a page size of 7,
        // position 9 goes to 2 and position 5 to 0.
        case KeyCode::PageUp: move_to(cursor_ > config_.page_size ? cursor_ - config_.page_size : 0); break;
        // move_to stops at the last option, so paging does not wrap around as Up and Down do.
        case KeyCode::PageDown: move_to(cursor_ + config_.page_size); break;
        case KeyCode::Home: move_to(0); break;
        case KeyCode::End:
            if (count > 0) move_to(count - 1);
            break;
        case KeyCode::Backspace:
            if (!typed_.empty()) {
                pop_character(typed_);
                refilter();
            }
            break;
        case KeyCode::Char:
            typed_ += key.text;
            refilter();
            break;
        default: break;
    }
    return Step::Continue;
}

std::vector<std::string> SelectState::render(std::size_t columns) const {
    std::vector<std::string> lines;
    std::size_t prefix_width = 0;
    std::string first = title_prefix(config_.title, columns, prefix_width);
    // One column is left free after the typed text.
    first += sanitize_line(typed_, columns > prefix_width + 1 ? columns - prefix_width - 1 : 0);
    lines.push_back(std::move(first));
    const std::size_t label_columns = columns > 3 ? columns - 3 : 0;
    // The last page can be shorter: 9 matches with the page starting at 3 end at min(9, 10) = 9.
    // Without matches no option line is drawn.
    const std::size_t end = std::min(filtered_.size(), page_start_ + config_.page_size);
    for (std::size_t i = page_start_; i < end; ++i) {
        const std::string label = sanitize_line(config_.options[filtered_[i]], label_columns);
        if (i == cursor_) {
            lines.push_back(fmt::format("{}> {}{}", kStyleSelected, label, kStyleReset));
        } else {
            lines.push_back("  " + label);
        }
    }
    if (config_.help) {
        lines.push_back(fmt::format("{}[{}]{}", kStyleHelp, sanitize_line(*config_.help, columns > 3 ? columns - 3 : 0),
                                    kStyleReset));
    }
    return lines;
}

PromptResult<std::size_t> run_select(platform::Terminal& terminal, const SelectConfig& config) {
    // Checked before the session starts, so a refused config leaves the terminal untouched.
    KESTROVE_TRY(validate_select_config(config));
    Session session(terminal);
    KESTROVE_TRY(session.start());
    SelectState state(config);
    while (true) {
        // A failure here or in read_key leaves the function, and the session's destructor then
        // shows the cursor and ends raw mode.
        KESTROVE_TRY(session.screen().draw(state.render(session.screen().columns())));
        const Key key = KESTROVE_TRY(session.read_key());
        switch (state.handle(key)) {
            case SelectState::Step::Continue: break;
            case SelectState::Step::Submitted: {
                const std::size_t index = *state.selected();
                KESTROVE_TRY(session.answer(config.title, config.options[index]));
                // selected() has already translated the cursor position, so this is an index into
                // config.options.
                return index;
            }
            case SelectState::Step::Canceled: return session.cancel(config.title);
            case SelectState::Step::Interrupted: return session.interrupt(config.title);
        }
    }
}

}  // namespace kestrove::prompt
