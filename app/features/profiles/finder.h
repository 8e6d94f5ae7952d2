#pragma once
// The interactive profile list shared by `profiles find` and the printer registration's
// profile question.
#include "app/features/profiles/search.h"
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"
#include "app/prompt/select.h"

#include <string>
#include <vector>

namespace kestrove {

inline constexpr std::size_t kProfileFinderPageSize = 10;

// A selection prompt over the choices' labels: ten rows at a time, the cursor on the first
// choice, the standard help line, typing filters with finder_filter_score.
prompt::SelectConfig profile_finder_config(std::string title, const std::vector<ProfileChoice>& choices);

// Runs the list on `terminal`; the chosen choice, or the prompt's failure.
prompt::PromptResult<ProfileChoice> run_profile_finder(platform::Terminal& terminal, std::string title,
                                                       const std::vector<ProfileChoice>& choices);

}  // namespace kestrove
