#include "app/features/profiles/finder.h"
#include "app/prompt/select.h"

namespace kestrove {

namespace {

// A selection prompt over the choices' labels: ten rows at a time, the cursor on the first
// choice, the standard help line, typing filters with finder_filter_score.
prompt::SelectConfig profile_finder_config(std::string title, const std::vector<ProfileChoice>& choices) {
    prompt::SelectConfig config;
    config.title = std::move(title);
    config.options = profile_choice_labels(choices);
    config.page_size = kProfileFinderPageSize;
    config.starting_cursor = 0;
    config.help = std::string(prompt::kSelectHelp);
    config.scorer = finder_filter_score;
    return config;
}

}  // namespace

prompt::PromptResult<ProfileChoice> run_profile_finder(platform::Terminal& terminal, std::string title,
                                                       const std::vector<ProfileChoice>& choices) {
    const prompt::SelectConfig config = profile_finder_config(std::move(title), choices);
    const std::size_t index = KESTROVE_TRY(prompt::run_select(terminal, config));
    return choices[index];
}

}  // namespace kestrove
