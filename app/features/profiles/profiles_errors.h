#pragma once
// The error families of the printer profiles feature: the embedded catalog and profile selection.
// One struct per kind; ProfilesError is what its shared services return, ProfilesCliError what its
// commands return. Their names and messages are the table in profiles_errors.cpp, its rows in the
// order of the variants below.
#include "app/core/errors.h"

namespace kestrove {

namespace profiles_error {
// The catalog's error text.
struct LoadProfiles {
    std::string error;
};
struct UnknownProfile {
    std::string id;
};
struct ProfilePrompt {
    std::string error;
};
struct InteractiveFindUnavailable {};
}  // namespace profiles_error

using ProfilesError = std::variant<profiles_error::LoadProfiles, profiles_error::UnknownProfile>;
using ProfilesCliError = std::variant<profiles_error::ProfilePrompt, profiles_error::InteractiveFindUnavailable>;

namespace profiles_error {
KESTROVE_ERROR_FAMILY(ProfilesError);
KESTROVE_CLI_ERROR_FAMILY(ProfilesCliError);
}  // namespace profiles_error

}  // namespace kestrove
