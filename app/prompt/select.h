#pragma once
// A selection list with type-to-filter.
//
// Drawn as "? {title} {typed filter}", then up to page_size options with "> " before the one
// under the cursor, then the help line in brackets. Up/Down move (wrapping around), PageUp and
// PageDown move a page, Home/End go to the ends; printable keys extend the filter and Backspace
// shortens it (the cursor goes back to the first shown option); Enter picks the option under
// the cursor (ignored while no option is shown). The answer line echoes the option's label.
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::prompt {

// Scores one option for the typed text: nothing hides it, otherwise higher scores are shown
// first (equal scores keep the list order). Called for every option whenever the text changes.
using SelectScorer =
    std::function<std::optional<std::int64_t>(std::string_view typed, std::string_view label, std::size_t index)>;

// The default scorer: the typed characters must occur in the label in order (ignoring case);
// runs of adjacent matches and matches at word starts score higher. An empty text keeps all.
std::optional<std::int64_t> fuzzy_score(std::string_view typed, std::string_view label, std::size_t index);

inline constexpr std::string_view kSelectHelp = "\u2191\u2193 to move, enter to select, type to filter";

struct SelectConfig {
    std::string title;
    std::vector<std::string> options;  // labels, shown and filtered on
    std::size_t page_size = 7;         // options visible at once; longer lists scroll
    std::size_t starting_cursor = 0;
    std::optional<std::string> help = std::string(kSelectHelp);
    SelectScorer scorer = fuzzy_score;
};

// The state machine behind run_select, without any terminal; tests drive it with keys.
class SelectState {
public:
    enum class Step : std::uint8_t { Continue, Submitted, Canceled, Interrupted };

    // The config must have passed validate_select_config.
    explicit SelectState(const SelectConfig& config);

    Step handle(const platform::Key& key);

    // Indices (into the options) of the options shown, in order.
    const std::vector<std::size_t>& visible() const { return filtered_; }
    // Position of the cursor within visible(); meaningless while visible() is empty.
    std::size_t cursor() const { return cursor_; }
    // First visible() position on the current page.
    std::size_t page_start() const { return page_start_; }
    const std::string& typed() const { return typed_; }
    // The option under the cursor, if any.
    std::optional<std::size_t> selected() const;

    // The lines to draw for a terminal `columns` wide.
    std::vector<std::string> render(std::size_t columns) const;

private:
    void refilter();
    void move_to(std::size_t position);

    const SelectConfig& config_;
    std::vector<std::size_t> filtered_;
    std::string typed_;
    std::size_t cursor_ = 0;
    std::size_t page_start_ = 0;
};

// Refuses empty option lists, a page size of 0 and a starting cursor outside the options.
PromptResult<void> validate_select_config(const SelectConfig& config);

// Runs the list; the index of the chosen option within config.options.
PromptResult<std::size_t> run_select(platform::Terminal& terminal, const SelectConfig& config);

}  // namespace kestrove::prompt
