/*
 * Builds the printer profile catalog from compiled-in row tables, keeps one copy for the whole
 * process and answers lookups by id. load_profile_catalog builds the pack on first use and
 * publishes it through the atomic g_catalog; listing and lookup both go through it. The published
 * pack is constant and is not freed, so threads share it without a lock and pointers into it stay
 * valid. get_profile keeps an unknown id apart from a catalog that failed to build, and
 * lookup_profile turns both into application errors.
 */
#include "app/features/profiles/catalog.h"
#include "app/features/profiles/profiles_errors.h"

#include "kestrove/profile_tables.h"
#include "render/embed.h"

#include <algorithm>
#include <atomic>
#include <memory>

KESTROVE_DECLARE_EMBED(kestrove_profile_pack)

namespace kestrove {
namespace {

// Published once; the first pack stored wins and lives until the process ends.
std::atomic<const ProfilePack*> g_catalog{nullptr};

// Bit i stands for the enumerator with value i, so 0b101 yields the systems with values 0 and 2.
// Bits at or above kBarcodeSystemCount are ignored.
BarcodeSystemSet barcode_set(std::uint16_t bits) {
    BarcodeSystemSet set;
    for (std::size_t i = 0; i < kBarcodeSystemCount; ++i)
        if (bits & (1u << i)) set.insert(static_cast<BarcodeSystem>(i));
    return set;
}

PrinterProfile profile_from_row(const profile_rows::ProfileRow& row) {
    // Fields are copied one by one, so a field added to the row reaches the catalog only once it
    // has a line here.
    PrinterProfile p;
    p.schema_version = row.schema_version;
    p.id = row.id;
    p.source = row.source;
    p.geometry = row.geometry;
    p.cutter = row.cutter;
    p.motion = row.motion;
    p.column_bit_image = row.column_bit_image;
    p.commands = row.commands;
    p.defaults = row.defaults;
    p.fonts = row.fonts;
    p.features.barcodes.function_a = barcode_set(row.function_a);
    p.features.barcodes.function_b = barcode_set(row.function_b);
    p.features.bit_image_column = row.bit_image_column;
    p.features.bit_image_raster = row.bit_image_raster;
    p.features.graphics = row.graphics;
    p.features.paper_full_cut = row.paper_full_cut;
    p.features.paper_part_cut = row.paper_part_cut;
    p.features.pulse_standard = row.pulse_standard;
    p.features.qr_code = row.qr_code;
    // Each row refers to a slice of one shared table: first 10 with count 3 covers entries 10, 11
    // and 12, and count 0 adds none. The end hint is fastest for ascending numbers; another order
    // costs time, not correctness.
    for (std::size_t i = row.first_code_page; i < row.first_code_page + row.code_page_count; ++i) {
        const auto& page = profile_rows::kCodePages[i];
        p.code_pages.emplace_hint(p.code_pages.end(), page.number, std::string(page.name));
    }
    p.vendor = row.vendor;
    p.model = row.model;
    p.paper_width_tenths_mm = row.paper_width_tenths_mm;
    p.canonical_profile_sha256 = row.canonical_profile_sha256;
    return p;
}

}  // namespace

// These are the raw embedded bytes; the catalog below is built from the row tables and does not
// read them.
std::string_view embedded_profile_pack() { return kestrove_profile_pack_view(); }

Result<ProfilePack, ProfileCatalogError> built_in_profile_pack() {
    ProfilePack pack;
    pack.schema_version = profile_rows::kPackSchemaVersion;
    if (pack.schema_version != 1) return Unexpected(ProfileCatalogError::unsupported_schema(pack.schema_version));
    for (const auto& row : profile_rows::kProfiles) {
        PrinterProfile profile = profile_from_row(row);
        // One profile that breaks the rules fails the whole pack, so a partial catalog is not
        // published.
        KESTROVE_TRY(check_profile_rules(profile));
        pack.profiles.emplace_hint(pack.profiles.end(), row.id, std::move(profile));
    }
    return pack;
}

Result<const ProfilePack*, std::string> load_profile_catalog() {
    if (const ProfilePack* stored = g_catalog.load(std::memory_order_acquire)) return stored;
    // Several threads may build at the same time. A failed build stores nothing, so the next call
    // tries again.
    auto built = built_in_profile_pack();
    if (!built) return Unexpected(built.error().message());
    auto fresh = std::make_unique<const ProfilePack>(std::move(*built));
    const ProfilePack* expected = nullptr;
    // Only the thread that still finds null stores its pack. A loser keeps ownership of its copy,
    // which is freed on return, and the load below gives it the winner's. The strong form matters:
    // a spurious failure could leave nothing stored.
    if (g_catalog.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
        fresh.release();  // owned by the process from now on
    }
    if (const ProfilePack* stored = g_catalog.load(std::memory_order_acquire)) return stored;
    return Unexpected(std::string("initialization did not complete"));
}

Result<std::vector<std::string>, std::string> list_profile_ids() {
    const ProfilePack* pack = KESTROVE_TRY(load_profile_catalog());
    std::vector<std::string> ids;
    ids.reserve(pack->profiles.size());
    for (const auto& entry : pack->profiles) ids.push_back(entry.first);
    std::stable_sort(ids.begin(), ids.end());
    return ids;
}

ProfileLookup get_profile(std::string_view id) {
    auto pack = load_profile_catalog();
    if (!pack) return ProfileUnavailable{std::move(pack).error()};
    const auto& profiles = (*pack)->profiles;
    const auto it = profiles.find(std::string(id));
    if (it == profiles.end()) return ProfileNotFound{std::string(id)};
    // The pointer leads into the published pack, so the caller must not free it and may keep it
    // until the process ends.
    return ProfileFound{&it->second};
}

Result<const PrinterProfile*, ApplicationError> lookup_profile(std::string_view id) {
    ProfileLookup lookup = get_profile(id);
    if (auto* found = std::get_if<ProfileFound>(&lookup)) {
        // The build checked every digest; the profile a command goes on to use is checked again
        // against its canonical form, which costs one digest instead of the catalog's 32.
        if (auto valid = validate_profile(*found->profile); !valid)
            return Unexpected(profiles_error::LoadProfiles{valid.error().message()});
        return found->profile;
    }
    if (auto* missing = std::get_if<ProfileNotFound>(&lookup)) {
        return Unexpected(profiles_error::UnknownProfile{std::move(missing->id)});
    }
    // The other two outcomes of get_profile were handled above, so the variant holds
    // ProfileUnavailable here.
    return Unexpected(profiles_error::LoadProfiles{std::get<ProfileUnavailable>(lookup).message});
}

}  // namespace kestrove
