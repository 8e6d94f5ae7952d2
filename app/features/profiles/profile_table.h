#pragma once
// The human texts of the profiles command: the table of `profiles list` and the detail view of
// `profiles get`.
#include "app/features/profiles/search.h"

#include <array>
#include <string>
#include <vector>

namespace kestrove {

// The table with its header and legend, lines joined with "\n", without a final line break.
std::string format_profile_table(const std::vector<ProfileSummary>& summaries);
// The 19-line detail view of `profiles get`, without a final line break.
std::string format_profile_details(const ProfileSummary& summary);

}  // namespace kestrove
