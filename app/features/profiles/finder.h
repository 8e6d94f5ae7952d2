#pragma once
// The interactive profile list shared by `profiles find` and the printer registration's
// profile question.
#include "app/features/profiles/search.h"
#include "app/platform/terminal.h"
#include "app/prompt/prompt.h"

#include <string>
#include <vector>

namespace kestrove {

inline constexpr std::size_t kProfileFinderPageSize = 10;

// Runs the list on `terminal`; the chosen choice, or the prompt's failure.
prompt::PromptResult<ProfileChoice> run_profile_finder(platform::Terminal& terminal, std::string title,
                                                       const std::vector<ProfileChoice>& choices);

}  // namespace kestrove
