#pragma once
// The printer profiles feature: the embedded catalog and profile selection.
// The errors of this feature: one struct per kind; their names and messages are the table in
// profiles_errors.cpp (its rows in the order of the variants below).
#include "app/errors.h"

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
template <class T>
    requires error_kind_of<T, ProfilesError>
ProfilesError family_of(const T&);
ErrorForm error_form(const ProfilesError& error);
template <class T>
    requires error_kind_of<T, ProfilesCliError>
ProfilesCliError cli_family_of(const T&);
ErrorForm error_form(const ProfilesCliError& error);
}  // namespace profiles_error

}  // namespace kestrove
