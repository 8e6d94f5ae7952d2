#pragma once
// The catalog's checks: the rules every profile must meet, its canonical form and digest, and
// the reading and verifying of a whole pack text. The build checks the embedded pack with them
// (tools/catalog/profile_tables.cpp) before its tables are made; tests check them on altered packs.
#include "app/features/profiles/profile_pack.h"
#include "render/profile.h"
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>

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

// The catalog rules alone, in their fixed order (everything validate_profile checks but the digest).
Result<void, ProfileCatalogError> check_profile_rules(const PrinterProfile& profile);
// Checks the catalog rules in their fixed order, then the digest.
Result<void, ProfileCatalogError> validate_profile(const PrinterProfile& profile);
// Reads the pack, checks its version, each key against its profile's id and each profile.
Result<ProfilePack, ProfileCatalogError> parse_and_verify_profile_pack(std::string_view text);

}  // namespace kestrove
