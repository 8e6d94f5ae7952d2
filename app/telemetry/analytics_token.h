#pragma once
// The analytics project's token that usage events carry (a build setting); empty in a build
// without one, which posts nothing. It is defined in an object of its own, generated from
// analytics_token.cpp.in, so that the Windows release program is linked with the release's
// token beside the test token of the programs the tests run.
#include <string_view>

namespace kestrove {

std::string_view analytics_token();

// Whether this build posts usage events at all: only with an analytics token.
inline bool build_posts_usage_data() { return !analytics_token().empty(); }

}  // namespace kestrove
