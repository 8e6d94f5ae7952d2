#pragma once
// Profile summaries, filters and the texts the profiles command shows. Pure functions of the
// catalog and their arguments: any thread may call them (the web API does).
#include "app/features/profiles/model.h"
#include "app/core/errors.h"
#include "render/profile.h"
#include "render/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove {

struct ProfileFilter {
    std::optional<std::string> vendor;  // case-insensitive substring of the vendor
    std::optional<std::string> search;  // case-insensitive substring of id, vendor or model
    std::optional<CalibrationProvenance> source;
};

struct FontSummary {
    std::uint32_t cell_width_dots = 0;
    std::uint32_t cell_height_dots = 0;
    std::uint32_t baseline_dots = 0;
};

// One catalog profile reduced to what the front ends show; owns its texts.
struct ProfileSummary {
    std::string id;
    std::string vendor;
    std::string model;
    CalibrationProvenance source = CalibrationProvenance::Synthesized;
    double paper_width_mm = 0;      // paper_width_tenths_mm / 10
    double printable_width_mm = 0;  // printable_width_dots / dpi_x * 25.4
    std::uint32_t printable_width_dots = 0;
    std::uint32_t dpi_x = 0;
    std::uint32_t dpi_y = 0;
    FontSummary font_a;
    FontSummary font_b;
    BarcodeSystemSet function_a;
    BarcodeSystemSet function_b;
    bool graphics = false;
    bool paper_full_cut = false;
    bool paper_part_cut = false;
    bool qr_code = false;
    bool pulse_standard = false;
    std::uint64_t code_page_count = 0;
    std::string canonical_profile_sha256;
};

// "✓", "~" or "○".
std::string_view provenance_symbol(CalibrationProvenance provenance);

ProfileSummary profile_summary(const PrinterProfile& profile);
// Every catalog profile the filter accepts, by id in byte order; LoadProfiles when the catalog
// cannot be loaded.
Result<std::vector<ProfileSummary>, ApplicationError> search_profiles(const ProfileFilter& filter);

// The pretty JSON (two-space indentation, no final line break) of one ProfileDetails object or
// of a list of them.
std::string profile_details_json(const ProfileSummary& summary);
std::string profile_details_json_list(const std::vector<ProfileSummary>& summaries);

// One entry of an interactive profile list; no id for the "No profile" entry.
struct ProfileChoice {
    std::string vendor;
    std::string model;
    std::optional<std::string> id;
};

// One choice per summary, by lower-cased vendor, model, id, then input order.
std::vector<ProfileChoice> profile_choices(const std::vector<ProfileSummary>& summaries);
// The "No profile" choice, then profile_choices.
std::vector<ProfileChoice> profile_choices_with_none(const std::vector<ProfileSummary>& summaries);
// "No profile", or "{vendor} · {model} — {id}".
std::string profile_choice_label(const ProfileChoice& choice);
std::vector<std::string> profile_choice_labels(const std::vector<ProfileChoice>& choices);
// The finder's scorer: hidden (nullopt) unless the lower-cased label holds the lower-cased typed
// text; then minus the position, so that kept choices stay in list order.
std::optional<std::int64_t> finder_filter_score(std::string_view typed, std::string_view label,
                                                std::size_t position);

}  // namespace kestrove
