/*
 * Pairs each error kind with a name and a message pattern by row position alone, so a kind and its
 * row must be added or moved together, while Fields hands over the value for the pattern's braces.
 */
#include "app/features/profiles/profiles_errors.h"

namespace kestrove::profiles_error {

namespace {

constexpr ErrorTable<ProfilesError> kProfilesErrors{{
    {"LoadProfiles", "could not load the embedded printer profiles: {}"},
    {"UnknownProfile", "unknown printer profile {}"},
}};

constexpr ErrorTable<ProfilesCliError> kProfilesCliErrors{{
    {"ProfilePrompt", "could not select a printer profile: {}"},
    {"InteractiveFindUnavailable",
     "interactive selection is unavailable; run `kestrove profiles list --search <text>` instead"},
}};

// Serves both families. InteractiveFindUnavailable has no braces in its message and so no overload
// here; a kind whose message has them needs one.
struct Fields {
    std::vector<ErrorField> operator()(const LoadProfiles& e) const { return {error_field::text("", e.error)}; }
    std::vector<ErrorField> operator()(const UnknownProfile& e) const { return {error_field::quoted("", e.id)}; }
    std::vector<ErrorField> operator()(const ProfilePrompt& e) const { return {error_field::text("", e.error)}; }
};

}  // namespace

ErrorForm error_form(const ProfilesError& error) { return kProfilesErrors.form(error, Fields{}); }
ErrorForm error_form(const ProfilesCliError& error) { return kProfilesCliErrors.form(error, Fields{}); }

}  // namespace kestrove::profiles_error
