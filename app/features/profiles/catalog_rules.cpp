/*
 * Turns a profile into one fixed JSON text, hashes that text, and accepts the profile if its
 * fields obey the rules and the hash equals the one it carries. A whole pack goes through
 * parse_and_verify_profile_pack, which reads the text and hands its profiles to validate_profile
 * one by one; check_profile_rules is the same path without the hash. The first failure ends the
 * work and comes back as a ProfileCatalogError. ObjectWriter builds the text by appending to one
 * shared string, so the order of the statements is the order of the bytes, and moving one changes
 * the digests.
 */
#include "app/features/profiles/catalog_rules.h"
#include "app/core/text_forms.h"

#include "app/core/errors.h"
#include "app/features/profiles/json_text.h"
#include "app/platform/sha256.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <utility>

namespace kestrove {
namespace {

using profiles::append_json_key;
using profiles::append_json_string;

// Plain decimal digits with no padding, sign or grouping. The parameter is 64 bits wide to match
// the values that numbers() passes.
void append_u32(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// One JSON object of the canonical form, written in place: its members in the order they are
// started, commas between them; the closing brace when it goes out of scope.
class ObjectWriter {
public:
    // The brace is written at construction, so a writer must be made at the point where its object
    // belongs in the text. For a nested object that is right after the parent's operator[] has
    // written the key.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    // A writer used as an unnamed temporary closes its object at the end of that full statement; a
    // named one stays open until its block ends. The parent must not start another member before
    // then, or that member would land inside the child.
    ~ObjectWriter() { out_ += '}'; }
    // Copying is barred because a second writer on the same text would append a second closing
    // brace.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Starts the member `key`: its value is appended to the text returned.
    std::string& operator[](std::string_view key) {
        // The comma goes before a member rather than after it, so an empty object stays {} and no
        // comma is left before the closing brace.
        if (!first_) out_ += ',';
        first_ = false;
        append_json_key(out_, key);
        return out_;
    }

    // Writes the members in list order. The subscript appends the comma and key first and then
    // yields the text, so `append` has to add just the value.
    template <class Value, class Append>
    void members(std::initializer_list<std::pair<std::string_view, Value>> members, Append append) {
        for (const auto& [key, value] : members) append((*this)[key], value);
    }
    // Narrower integer fields widen to 64 bits here, which lets fields of different widths share
    // one list.
    void numbers(std::initializer_list<std::pair<std::string_view, std::uint64_t>> members) {
        this->members(members, append_u32);
    }
    // The values go out as JSON strings, unlike the bare digits from numbers().
    void names(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
        this->members(members, append_json_string);
    }

private:
    std::string& out_;
    bool first_ = true;
};

void append_font(std::string& out, const Font& font) {
    ObjectWriter(out).numbers({{"cell_width_dots", font.cell_width_dots},
                               {"cell_height_dots", font.cell_height_dots},
                               {"baseline_dots", font.baseline_dots}});
}

// The names come out in the set's own iteration order, so that order is part of the digest. An
// empty set gives [].
void append_barcode_set(std::string& out, const BarcodeSystemSet& set) {
    out += '[';
    bool first = true;
    for (const BarcodeSystem system : set) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, barcode_system_name(system));
    }
    out += ']';
}

ProfileValidationError invalid(ProfileValidationError::Kind kind, std::string message) {
    return {kind, std::move(message)};
}

// Stops at the first broken rule, so a profile with several faults reports the earliest in this
// order. Putting the zero checks first means a cell height of 0 is reported as a zero field and
// not as a baseline outside its cell.
Result<void, ProfileValidationError> check_rules(const PrinterProfile& p) {
    using Kind = ProfileValidationError::Kind;
    // Fields where 0 is refused, with the path used in the message; the row order decides which
    // zero is named first. Baselines and line spacing are absent, so this check lets them be 0.
    const std::pair<std::string_view, std::uint32_t> positive[] = {
        {"geometry.printable_width_dots", p.geometry.printable_width_dots},
        {"geometry.dpi_x", p.geometry.dpi_x},
        {"geometry.dpi_y", p.geometry.dpi_y},
        {"motion.horizontal_units_per_inch", p.motion.horizontal_units_per_inch},
        {"motion.vertical_units_per_inch", p.motion.vertical_units_per_inch},
        {"column_bit_image.eight_dot_vertical_pitch_dots", p.column_bit_image.eight_dot_vertical_pitch_dots},
        {"fonts.a.cell_width_dots", p.fonts.a.cell_width_dots},
        {"fonts.a.cell_height_dots", p.fonts.a.cell_height_dots},
        {"fonts.b.cell_width_dots", p.fonts.b.cell_width_dots},
        {"fonts.b.cell_height_dots", p.fonts.b.cell_height_dots},
    };
    const auto zero_field = [](std::string_view path) {
        return Unexpected(invalid(Kind::ZeroField, fmt::format("profile field {} must be greater than zero", path)));
    };
    for (const auto& [path, value] : positive) {
        if (value == 0) return zero_field(path);
    }
    const std::pair<std::string_view, const Font*> fonts[] = {{"fonts.a", &p.fonts.a}, {"fonts.b", &p.fonts.b}};
    for (const auto& [path, font] : fonts) {
        // The baseline counts from 0 and must be below the height: in a 24-dot cell 23 passes and
        // 24 fails.
        if (font->baseline_dots >= font->cell_height_dots) {
            return Unexpected(invalid(Kind::BaselineOutsideCell,
                                      fmt::format("{} baseline {} must be inside its {}-dot-high cell", path,
                                                  font->baseline_dots, font->cell_height_dots)));
        }
    }
    // The accepted values are 0 to 17 inclusive.
    if (p.defaults.international_character_set > 17) {
        return Unexpected(invalid(Kind::UnsupportedDefaultCharacterSet,
                                  fmt::format("unsupported default international character set {}",
                                              p.defaults.international_character_set)));
    }
    // The default has to be a key of the profile's own code page map, so an empty map fails
    // whatever the default is.
    if (!p.code_pages.contains(p.defaults.code_page)) {
        return Unexpected(invalid(Kind::MissingDefaultCodePage,
                                  fmt::format("default code page {} does not exist in the imported printer profile",
                                              p.defaults.code_page)));
    }
    // The enumerator's value is compared with the number of Function A systems, so those systems
    // must keep the lowest values in BarcodeSystem. The function_b set is not tested here.
    for (const BarcodeSystem system : p.features.barcodes.function_a) {
        if (static_cast<std::size_t>(system) >= kFormABarcodeSystemCount) {
            return Unexpected(invalid(Kind::NoFunctionNumber,
                                      fmt::format("barcode system {} has no GS k Function {} command number",
                                                  barcode_system_row(system).value_name, "A")));
        }
    }
    // The rule runs one way: either cut capability needs a cutter, but a cutter may be given
    // without a cut capability. If there is one, its distance must not be 0; that test sits here
    // because an absent cutter has no distance to read.
    if (!p.cutter) {
        if (p.features.paper_full_cut || p.features.paper_part_cut) {
            return Unexpected(invalid(Kind::CutterRequired,
                                      "a profile with a paper-cut capability must define cutter geometry"));
        }
    } else if (p.cutter->print_head_to_cutter_dots == 0) {
        return zero_field("cutter.print_head_to_cutter_dots");
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- errors

ProfileCatalogError ProfileCatalogError::invalid_json(profiles::JsonReadError error) {
    // The factories set just the members that belong to their kind; the others keep their
    // defaults, so a reader should look at kind() before using them.
    ProfileCatalogError e(Kind::InvalidJson);
    e.json = std::move(error);
    return e;
}
ProfileCatalogError ProfileCatalogError::unsupported_schema(std::uint32_t version) {
    ProfileCatalogError e(Kind::UnsupportedSchema);
    e.version = version;
    return e;
}
ProfileCatalogError ProfileCatalogError::invalid_profile(ProfileValidationError error) {
    ProfileCatalogError e(Kind::InvalidProfile);
    // The message text alone is kept; which rule was broken can no longer be read from the kind.
    e.first = std::move(error.message);
    return e;
}
ProfileCatalogError ProfileCatalogError::normalize(std::string error) {
    ProfileCatalogError e(Kind::Normalize);
    e.first = std::move(error);
    return e;
}
ProfileCatalogError ProfileCatalogError::hash_mismatch(std::string expected, std::string got) {
    // message() prints `first` as the expected digest and `second` as the computed one, so
    // swapping them here would reverse the report.
    ProfileCatalogError e(Kind::HashMismatch);
    e.first = std::move(expected);
    e.second = std::move(got);
    return e;
}
ProfileCatalogError ProfileCatalogError::key_mismatch(std::string key, std::string id) {
    ProfileCatalogError e(Kind::KeyMismatch);
    e.first = std::move(key);
    e.second = std::move(id);
    return e;
}

// The json member and the Normalize text are left out of the message; a caller who wants that
// detail has to read the members.
std::string ProfileCatalogError::message() const {
    switch (kind_) {
        case Kind::InvalidJson: return "invalid canonical profile JSON";
        case Kind::UnsupportedSchema: return fmt::format("unsupported canonical profile schema version {}", version);
        case Kind::InvalidProfile: return fmt::format("canonical profile is invalid: {}", first);
        case Kind::Normalize: return "could not normalize canonical profile content";
        case Kind::HashMismatch:
            return fmt::format("canonical profile hash mismatch: expected {}, got {}", first, second);
        case Kind::KeyMismatch:
            return fmt::format("profile pack contains key {} for profile {}", quoted_form(first), quoted_form(second));
    }
    // Reached just for a kind outside the enumerators, since the cases above all return.
    return {};
}

// ---------------------------------------------------------------- canonical form

std::string canonical_profile_json(const PrinterProfile& p) {
    std::string out;
    out.reserve(2048);
    {
        // The inner block makes root write its closing brace before `out` is returned. Without it
        // the brace would be appended after the return value was formed and could be missing from
        // it.
        ObjectWriter root(out);
        root.numbers({{"schema_version", p.schema_version}});
        append_json_string(root["id"], p.id);
        ObjectWriter(root["source"]).names({{"type", profile_source_name(p.source)}});
        ObjectWriter(root["geometry"]).numbers({{"printable_width_dots", p.geometry.printable_width_dots},
                                               {"dpi_x", p.geometry.dpi_x},
                                               {"dpi_y", p.geometry.dpi_y}});
        // The key is written either way, as "cutter":{...} or "cutter":null, so a profile without
        // a cutter has its own distinct text.
        if (p.cutter)
            ObjectWriter(root["cutter"]).numbers({{"print_head_to_cutter_dots", p.cutter->print_head_to_cutter_dots}});
        else
            root["cutter"] += "null";
        ObjectWriter(root["motion"]).numbers({{"horizontal_units_per_inch", p.motion.horizontal_units_per_inch},
                                             {"vertical_units_per_inch", p.motion.vertical_units_per_inch}});
        ObjectWriter(root["column_bit_image"])
            .numbers({{"eight_dot_vertical_pitch_dots", p.column_bit_image.eight_dot_vertical_pitch_dots}});
        ObjectWriter(root["commands"])
            .names({{"esc_backslash_negative", apply_behavior_name(p.commands.esc_backslash_negative)},
                    {"esc_dollar_after_printable_data", apply_behavior_name(p.commands.esc_dollar_after_printable_data)},
                    {"esc_j", feed_behavior_name(p.commands.esc_j)},
                    {"gs_v_0_following_lf", feed_behavior_name(p.commands.gs_v_0_following_lf)},
                    {"gs_v_function_b_full", feed_behavior_name(p.commands.gs_v_function_b_full)},
                    {"gs_v_function_b_partial", feed_behavior_name(p.commands.gs_v_function_b_partial)}});
        {
            // Named so that the numbers and the name below go into one object; two temporaries
            // would write two.
            ObjectWriter defaults(root["defaults"]);
            defaults.numbers({{"line_spacing_dots", p.defaults.line_spacing_dots},
                              {"code_page", p.defaults.code_page},
                              {"international_character_set", p.defaults.international_character_set}});
            defaults.names({{"carriage_return", carriage_return_behavior_name(p.defaults.carriage_return)}});
        }
        // The list holds pointers so that the fonts are not copied into it.
        ObjectWriter(root["fonts"]).members<const Font*>({{"a", &p.fonts.a}, {"b", &p.fonts.b}},
                                                          [](std::string& text, const Font* font) { append_font(text, *font); });
        {
            // Stays open over two statements, while the temporary for "barcodes" below closes
            // before the flags start.
            ObjectWriter features(root["features"]);
            ObjectWriter(features["barcodes"])
                .members<const BarcodeSystemSet*>(
                    {{"function_a", &p.features.barcodes.function_a}, {"function_b", &p.features.barcodes.function_b}},
                    [](std::string& text, const BarcodeSystemSet* set) { append_barcode_set(text, *set); });
            // These keys are spelled in camel case, unlike the others in the text. They are hashed
            // as they stand, so respelling one would change the digest of every profile.
            features.members<bool>({{"bitImageColumn", p.features.bit_image_column},
                                    {"bitImageRaster", p.features.bit_image_raster},
                                    {"graphics", p.features.graphics},
                                    {"paperFullCut", p.features.paper_full_cut},
                                    {"paperPartCut", p.features.paper_part_cut},
                                    {"pulseStandard", p.features.pulse_standard},
                                    {"qrCode", p.features.qr_code}},
                                   [](std::string& text, bool value) { text += value ? "true" : "false"; });
        }
        {
            ObjectWriter code_pages(root["code_pages"]);
            // The number becomes a quoted key, as JSON requires: page 0 named X gives "0":"X". The
            // entries follow the map's iteration order.
            for (const auto& [number, name] : p.code_pages) append_json_string(code_pages[std::to_string(number)], name);
        }
        append_json_string(root["vendor"], p.vendor);
        append_json_string(root["model"], p.model);
        // The stored digest is not written after this, because a hash cannot cover its own value.
        root.numbers({{"paper_width_tenths_mm", p.paper_width_tenths_mm}});
    }
    return out;
}

Result<std::string, std::string> canonical_profile_hash(const PrinterProfile& profile) {
    return platform::sha256_hex(canonical_profile_json(profile));
}

// ---------------------------------------------------------------- verification

Result<void, ProfileCatalogError> check_profile_rules(const PrinterProfile& profile) {
    // The version is tested first, so the rules are applied just to profiles of the version they
    // describe.
    if (profile.schema_version != 1) return Unexpected(ProfileCatalogError::unsupported_schema(profile.schema_version));
    if (auto rules = check_rules(profile); !rules) {
        return Unexpected(ProfileCatalogError::invalid_profile(std::move(rules).error()));
    }
    return {};
}

// The rules run before the hash, so a profile that fails both is reported for the broken rule. A
// failure to compute the hash is kept apart from a hash that differs.
Result<void, ProfileCatalogError> validate_profile(const PrinterProfile& profile) {
    KESTROVE_TRY(check_profile_rules(profile));
    auto hash = canonical_profile_hash(profile);
    if (!hash) return Unexpected(ProfileCatalogError::normalize(std::move(hash).error()));
    // This compares text, so a stored digest in upper-case digits does not match.
    if (*hash != profile.canonical_profile_sha256) {
        return Unexpected(ProfileCatalogError::hash_mismatch(profile.canonical_profile_sha256, std::move(*hash)));
    }
    return {};
}

Result<ProfilePack, ProfileCatalogError> parse_and_verify_profile_pack(std::string_view text) {
    auto read = read_profile_pack(text);
    if (!read) return Unexpected(ProfileCatalogError::invalid_json(std::move(read).error()));
    ProfilePack pack = std::move(*read);
    // This is the version of the pack itself; the profiles carry their own, tested in
    // check_profile_rules.
    if (pack.schema_version != 1) return Unexpected(ProfileCatalogError::unsupported_schema(pack.schema_version));
    // The key is compared before the profile is validated, so a profile under the wrong key is
    // reported as such even if its content is broken too. A pack without profiles passes this
    // loop.
    for (const auto& [key, profile] : pack.profiles) {
        if (key != profile.id) return Unexpected(ProfileCatalogError::key_mismatch(key, profile.id));
        KESTROVE_TRY(validate_profile(profile));
    }
    return pack;
}

}  // namespace kestrove
