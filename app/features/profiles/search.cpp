/*
 * Turns catalog profiles into flat summaries and derives from them the JSON, choice lists and
 * labels that the front ends show. search_profiles loads every profile, reduces it with
 * profile_summary, sorts and then filters; the writers and choice functions work only on the
 * summaries it returns. Nothing is kept between calls: each function builds its result from its
 * arguments, or from the catalog in the case of search_profiles. The JSON writers append to a
 * string owned by their caller through PrettyWriter, so the order of the calls is the order of the
 * output.
 */
#include "app/features/profiles/search.h"

#include "app/platform/utf8_text.h"

#include "app/features/profiles/catalog.h"
#include "app/features/profiles/json_text.h"
#include "app/features/profiles/pretty_json.h"
#include "app/core/text_forms.h"
#include "app/features/profiles/profiles_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace kestrove {
namespace {

using profiles::json_double;
using profiles::PrettyWriter;

void write_font(PrettyWriter& w, std::string_view name, const FontSummary& font) {
    w.key(name);
    w.open('{');
    w.number_field("cell_width_dots", font.cell_width_dots);
    w.number_field("cell_height_dots", font.cell_height_dots);
    w.number_field("baseline_dots", font.baseline_dots);
    w.close('}');
}

void write_barcodes(PrettyWriter& w, std::string_view name, const BarcodeSystemSet& set) {
    w.key(name);
    w.open('[');
    for (const BarcodeSystem system : set) {
        w.item();
        w.string(barcode_system_name(system));
    }
    w.close(']');
}

// Shared by the single object and the list, so both show the same members in the same order. Each
// open needs its matching close at the same depth, or the nesting of all that follows shifts.
void write_details(PrettyWriter& w, const ProfileSummary& s) {
    w.open('{');
    w.string_field("id", s.id);
    w.string_field("vendor", s.vendor);
    w.string_field("model", s.model);
    w.string_field("source", to_string(s.source));
    // json_double already returns JSON text, so it goes in raw; string_field would make it a
    // string.
    w.raw_field("paper_width_mm", json_double(s.paper_width_mm));
    w.raw_field("printable_width_mm", json_double(s.printable_width_mm));
    w.number_field("printable_width_dots", s.printable_width_dots);
    w.number_field("dpi_x", s.dpi_x);
    w.number_field("dpi_y", s.dpi_y);
    w.key("fonts");
    w.open('{');
    write_font(w, "a", s.font_a);
    write_font(w, "b", s.font_b);
    w.close('}');
    w.key("features");
    w.open('{');
    w.key("barcodes");
    w.open('{');
    write_barcodes(w, "function_a", s.function_a);
    write_barcodes(w, "function_b", s.function_b);
    w.close('}');
    w.boolean_field("graphics", s.graphics);
    w.boolean_field("paper_full_cut", s.paper_full_cut);
    w.boolean_field("paper_part_cut", s.paper_part_cut);
    w.boolean_field("qr_code", s.qr_code);
    w.boolean_field("pulse_standard", s.pulse_standard);
    w.close('}');
    w.number_field("code_page_count", s.code_page_count);
    w.string_field("canonical_profile_sha256", s.canonical_profile_sha256);
    w.close('}');
}

CalibrationProvenance calibration_provenance(ProfileSource source) {
    switch (source) {
        case ProfileSource::Upstream: return CalibrationProvenance::Calibrated;
        case ProfileSource::UpstreamDefault: return CalibrationProvenance::Synthesized;
        case ProfileSource::Reference: return CalibrationProvenance::Virtual;
    }
    // Reached only by a value outside the three enumerators, which then counts as synthesized,
    // just like UpstreamDefault.
    return CalibrationProvenance::Synthesized;
}

}  // namespace

std::string_view provenance_symbol(CalibrationProvenance provenance) {
    // The first row is the fallback: "~".
    static constexpr std::array<NamedValue<CalibrationProvenance>, 3> kSymbols{{
        {CalibrationProvenance::Synthesized, "~"},
        {CalibrationProvenance::Calibrated, "\u2713"},
        {CalibrationProvenance::Virtual, "\u25CB"},
    }};
    return name_in(kSymbols, provenance);
}

// Copies the texts, so the summary does not depend on the profile's lifetime. The casts to double
// matter for the printable width: 576 dots at 203 dpi give 576 / 203 * 25.4, about 72.07 mm, where
// an integer division would yield 2 and so 50.8 mm.
ProfileSummary profile_summary(const PrinterProfile& p) {
    ProfileSummary s;
    s.id = p.id;
    s.vendor = p.vendor;
    s.model = p.model;
    s.source = calibration_provenance(p.source);
    // The catalog holds tenths of a millimetre: 795 becomes 79.5.
    s.paper_width_mm = static_cast<double>(p.paper_width_tenths_mm) / 10.0;
    // Divide first, then multiply: the order fixes the last digit of the shown value.
    s.printable_width_mm = static_cast<double>(p.geometry.printable_width_dots) /
                           static_cast<double>(p.geometry.dpi_x) * 25.4;
    s.printable_width_dots = p.geometry.printable_width_dots;
    s.dpi_x = p.geometry.dpi_x;
    s.dpi_y = p.geometry.dpi_y;
    // The braces fill FontSummary in member order: width, height, baseline. All three have the
    // same type, so a swap would still compile.
    s.font_a = {p.fonts.a.cell_width_dots, p.fonts.a.cell_height_dots, p.fonts.a.baseline_dots};
    s.font_b = {p.fonts.b.cell_width_dots, p.fonts.b.cell_height_dots, p.fonts.b.baseline_dots};
    s.function_a = p.features.barcodes.function_a;
    s.function_b = p.features.barcodes.function_b;
    s.graphics = p.features.graphics;
    s.paper_full_cut = p.features.paper_full_cut;
    s.paper_part_cut = p.features.paper_part_cut;
    s.qr_code = p.features.qr_code;
    s.pulse_standard = p.features.pulse_standard;
    s.code_page_count = p.code_pages.size();
    s.canonical_profile_sha256 = p.canonical_profile_sha256;
    return s;
}

namespace {

// Conditions that are set must all hold, and an unset one accepts everything. For vendor "Acme",
// model "T20" and id "acme-t20", the search "t2" matches through model or id, but the vendor
// filter "t2" fails because it looks at the vendor alone.
bool profile_matches_filter(const ProfileSummary& s, const ProfileFilter& filter) {
    if (filter.vendor && !contains_ignoring_case(s.vendor, *filter.vendor)) return false;
    if (filter.search && !contains_ignoring_case(s.id, *filter.search) &&
        !contains_ignoring_case(s.vendor, *filter.search) && !contains_ignoring_case(s.model, *filter.search)) {
        return false;
    }
    if (filter.source && *filter.source != s.source) return false;
    return true;
}

}  // namespace

Result<std::vector<ProfileSummary>, ApplicationError> search_profiles(const ProfileFilter& filter) {
    auto ids = list_profile_ids();
    if (!ids) return Unexpected(profiles_error::LoadProfiles{std::move(ids).error()});
    std::vector<ProfileSummary> summaries;
    summaries.reserve(ids->size());
    for (const std::string& id : *ids) {
        // One profile that cannot be loaded fails the whole search, even if the filter would have
        // dropped it; callers never get a partial list.
        ProfileLookup lookup = get_profile(id);
        if (auto* found = std::get_if<ProfileFound>(&lookup)) {
            summaries.push_back(profile_summary(*found->profile));
        } else if (auto* missing = std::get_if<ProfileNotFound>(&lookup)) {
            return Unexpected(profiles_error::UnknownProfile{std::move(missing->id)});
        } else {
            return Unexpected(profiles_error::LoadProfiles{std::get<ProfileUnavailable>(lookup).message});
        }
    }
    // Sorting here makes the result independent of the order of list_profile_ids. The comparison
    // is by byte, so "B" comes before "a".
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ProfileSummary& a, const ProfileSummary& b) { return a.id < b.id; });
    std::vector<ProfileSummary> kept;
    for (auto& s : summaries) {
        // The test runs before the move, while the texts are still in place. Kept entries stay in
        // sorted order.
        if (profile_matches_filter(s, filter)) kept.push_back(std::move(s));
    }
    return kept;
}

std::string profile_details_json(const ProfileSummary& summary) {
    std::string out;
    PrettyWriter w(out, 0);
    write_details(w, summary);
    return out;
}

std::string profile_details_json_list(const std::vector<ProfileSummary>& summaries) {
    std::string out;
    PrettyWriter w(out, 0);
    w.open('[');
    for (const auto& s : summaries) {
        w.item();
        // The inner writer appends to the same string but starts one level deeper, to indent the
        // object inside the list. The outer item call must come first, as it prepares the place
        // for the entry.
        PrettyWriter inner(out, 1);
        write_details(inner, s);
    }
    w.close(']');
    return out;
}

std::vector<ProfileChoice> profile_choices(const std::vector<ProfileSummary>& summaries) {
    // The lower-cased copies serve only as sort keys and are made once per summary instead of in
    // every comparison; the choice carries the texts as spelled.
    struct Keyed {
        std::string vendor, model, id;
        std::size_t position;
        ProfileChoice choice;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(summaries.size());
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const auto& s = summaries[i];
        keyed.push_back({lower_case(s.vendor), lower_case(s.model), lower_case(s.id), i, {s.vendor, s.model, s.id}});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Vendor decides first, then model, then id. "alpha" comes before "Zeta" because the keys
        // are lower-cased; the raw bytes would put "Z" (90) before "a" (97). The position settles
        // full ties.
        return std::tie(a.vendor, a.model, a.id, a.position) < std::tie(b.vendor, b.model, b.id, b.position);
    });
    std::vector<ProfileChoice> choices;
    choices.reserve(keyed.size());
    for (auto& k : keyed) choices.push_back(std::move(k.choice));
    return choices;
}

std::vector<ProfileChoice> profile_choices_with_none(const std::vector<ProfileSummary>& summaries) {
    std::vector<ProfileChoice> choices;
    // An empty choice has no id, which is what profile_choice_label tests for.
    choices.push_back({});
    auto rest = profile_choices(summaries);
    // The list in rest is a local one, so its texts can be moved instead of copied.
    choices.insert(choices.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return choices;
}

std::string profile_choice_label(const ProfileChoice& choice) {
    if (!choice.id) return "No profile";
    return fmt::format("{} \u00B7 {} \u2014 {}", choice.vendor, choice.model, *choice.id);
}

std::vector<std::string> profile_choice_labels(const std::vector<ProfileChoice>& choices) {
    std::vector<std::string> labels;
    labels.reserve(choices.size());
    for (const auto& c : choices) labels.push_back(profile_choice_label(c));
    return labels;
}

std::optional<std::int64_t> finder_filter_score(std::string_view typed, std::string_view label,
                                                std::size_t position) {
    if (!contains_ignoring_case(label, typed)) return std::nullopt;
    // A higher score ranks first: position 2 scores -2 and beats position 3 with -3. The cast
    // comes before the minus because negating the unsigned position would wrap around to a huge
    // number.
    return -static_cast<std::int64_t>(position);
}

}  // namespace kestrove
