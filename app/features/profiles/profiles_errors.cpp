#include "app/features/profiles/profiles_errors.h"

namespace kestrove::profiles_error {

namespace {

constexpr std::array<ErrorRow, std::variant_size_v<ProfilesError>> kProfilesErrors{{
    {"LoadProfiles", "could not load the embedded printer profiles: {}"},
    {"UnknownProfile", "unknown printer profile {}"},
}};
static_assert(every_row_named(kProfilesErrors));

constexpr std::array<ErrorRow, std::variant_size_v<ProfilesCliError>> kProfilesCliErrors{{
    {"ProfilePrompt", "could not select a printer profile: {}"},
    {"InteractiveFindUnavailable",
     "interactive selection is unavailable; run `kestrove profiles list --search <text>` instead"},
}};
static_assert(every_row_named(kProfilesCliErrors));

struct Fields {
    std::vector<ErrorField> operator()(const LoadProfiles& e) const { return {error_field::text("", e.error)}; }
    std::vector<ErrorField> operator()(const UnknownProfile& e) const { return {error_field::quoted("", e.id)}; }
    std::vector<ErrorField> operator()(const ProfilePrompt& e) const { return {error_field::text("", e.error)}; }
};

}  // namespace

ErrorForm error_form(const ProfilesError& error) { return form_of(kProfilesErrors, error, Fields{}); }
ErrorForm error_form(const ProfilesCliError& error) { return form_of(kProfilesCliErrors, error, Fields{}); }

}  // namespace kestrove::profiles_error
