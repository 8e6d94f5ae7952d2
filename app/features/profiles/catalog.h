#pragma once
// The built-in profile catalog: the embedded pack, read once per process, every profile checked
// against the catalog rules and the SHA-256 of its canonical form; lookups by exact id.
#include "app/errors.h"
#include "app/features/profiles/profile_pack.h"
#include "render/profile.h"
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrove {

// One broken catalog rule of one profile; carries its message at once.
struct ProfileValidationError {
    enum class Kind : std::uint8_t {
        ZeroField,
        CutterRequired,
        BaselineOutsideCell,
        MissingDefaultCodePage,
        UnsupportedDefaultCharacterSet,
        NoFunctionNumber,
    };
    Kind kind;
    std::string message;
};

// Failure of loading and verifying the catalog.
class ProfileCatalogError {
public:
    enum class Kind : std::uint8_t {
        InvalidJson,        // reader's error (not shown)
        UnsupportedSchema,  // version
        InvalidProfile,     // the ProfileValidationError's message
        Normalize,          // writer's error (not shown)
        HashMismatch,       // expected (stored), got (computed)
        KeyMismatch,        // map key, profile id
    };

    static ProfileCatalogError invalid_json(profiles::JsonReadError error);
    static ProfileCatalogError unsupported_schema(std::uint32_t version);
    static ProfileCatalogError invalid_profile(ProfileValidationError error);
    static ProfileCatalogError normalize(std::string error);
    static ProfileCatalogError hash_mismatch(std::string expected, std::string got);
    static ProfileCatalogError key_mismatch(std::string key, std::string id);

    Kind kind() const { return kind_; }
    // "invalid canonical profile JSON", "canonical profile hash mismatch: expected {}, got {}", ...
    std::string message() const;

    profiles::JsonReadError json;  // InvalidJson
    std::uint32_t version = 0;     // UnsupportedSchema
    std::string first;             // InvalidProfile message, Normalize error, expected, key
    std::string second;            // got, id

private:
    explicit ProfileCatalogError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// The compact canonical JSON text of a profile (its digest field left out).
std::string canonical_profile_json(const PrinterProfile& profile);
// 64 lower-case hex digits of the SHA-256 of canonical_profile_json; the error is the writer's.
Result<std::string, std::string> canonical_profile_hash(const PrinterProfile& profile);

// Checks the catalog rules in their fixed order, then the digest.
Result<void, ProfileCatalogError> validate_profile(const PrinterProfile& profile);
// Reads the pack, checks its version, each key against its profile's id and each profile.
Result<ProfilePack, ProfileCatalogError> parse_and_verify_profile_pack(std::string_view text);

// The embedded catalog text.
std::string_view embedded_profile_pack();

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
// As get_profile: NotFound becomes UnknownProfile(id), Unavailable becomes LoadProfiles.
// The pointer is never null and lives as long as the process.
Result<const PrinterProfile*, ApplicationError> lookup_profile(std::string_view id);

}  // namespace kestrove
