#pragma once
// The built-in profile catalog: made once per process from the tables the build wrote from the
// embedded pack after checking every rule and every profile's SHA-256 of its canonical form;
// lookups by exact id.
#include "app/core/errors.h"
#include "app/features/profiles/catalog_rules.h"
#include "app/features/profiles/profile_pack.h"
#include "render/profile.h"
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrove {

// The embedded catalog text, which the build read, checked and made the catalog's tables from.
std::string_view embedded_profile_pack();
// The catalog made from those tables, each profile checked against the catalog rules again.
Result<ProfilePack, ProfileCatalogError> built_in_profile_pack();

// The process-wide catalog, built on the first successful call; on failure the message text
// (and the next call tries again). Safe from any thread.
Result<const ProfilePack*, std::string> load_profile_catalog();
// Every id in byte order, or the load failure text.
Result<std::vector<std::string>, std::string> list_profile_ids();

struct ProfileFound {
    const PrinterProfile* profile;  // never null; lives as long as the process
};
struct ProfileNotFound {
    std::string id;
};
struct ProfileUnavailable {
    std::string message;
};
using ProfileLookup = std::variant<ProfileFound, ProfileNotFound, ProfileUnavailable>;

// The profile whose id equals `id` byte for byte (case-sensitive, nothing trimmed).
ProfileLookup get_profile(std::string_view id);
// As get_profile, for a profile that is going to be used: its digest is checked against its
// canonical form first. NotFound becomes UnknownProfile(id); Unavailable and a failed check
// become LoadProfiles.
// The pointer is never null and lives as long as the process.
Result<const PrinterProfile*, ApplicationError> lookup_profile(std::string_view id);

}  // namespace kestrove
