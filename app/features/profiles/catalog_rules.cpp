#include "app/features/profiles/catalog_rules.h"
#include "app/core/text_forms.h"

#include "app/core/errors.h"
#include "app/features/profiles/json_text.h"
#include "app/platform/sha256.h"

#include <fmt/format.h>

#include <array>

namespace kestrove {
namespace {

using profiles::append_json_key;
using profiles::append_json_string;

void append_u32(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_font(std::string& out, const Font& font) {
    out += '{';
    append_json_key(out, "cell_width_dots");
    append_u32(out, font.cell_width_dots);
    out += ',';
    append_json_key(out, "cell_height_dots");
    append_u32(out, font.cell_height_dots);
    out += ',';
    append_json_key(out, "baseline_dots");
    append_u32(out, font.baseline_dots);
    out += '}';
}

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

void append_name(std::string& out, std::string_view name) { append_json_string(out, name); }

ProfileValidationError invalid(ProfileValidationError::Kind kind, std::string message) {
    return {kind, std::move(message)};
}

Result<void, ProfileValidationError> check_rules(const PrinterProfile& p) {
    using Kind = ProfileValidationError::Kind;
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
        if (font->baseline_dots >= font->cell_height_dots) {
            return Unexpected(invalid(Kind::BaselineOutsideCell,
                                      fmt::format("{} baseline {} must be inside its {}-dot-high cell", path,
                                                  font->baseline_dots, font->cell_height_dots)));
        }
    }
    if (p.defaults.international_character_set > 17) {
        return Unexpected(invalid(Kind::UnsupportedDefaultCharacterSet,
                                  fmt::format("unsupported default international character set {}",
                                              p.defaults.international_character_set)));
    }
    if (!p.code_pages.contains(p.defaults.code_page)) {
        return Unexpected(invalid(Kind::MissingDefaultCodePage,
                                  fmt::format("default code page {} does not exist in the imported printer profile",
                                              p.defaults.code_page)));
    }
    for (const BarcodeSystem system : p.features.barcodes.function_a) {
        if (static_cast<std::size_t>(system) >= kFormABarcodeSystemCount) {
            return Unexpected(invalid(Kind::NoFunctionNumber,
                                      fmt::format("barcode system {} has no GS k Function {} command number",
                                                  barcode_system_row(system).value_name, "A")));
        }
    }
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
    e.first = std::move(error.message);
    return e;
}
ProfileCatalogError ProfileCatalogError::normalize(std::string error) {
    ProfileCatalogError e(Kind::Normalize);
    e.first = std::move(error);
    return e;
}
ProfileCatalogError ProfileCatalogError::hash_mismatch(std::string expected, std::string got) {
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
    return {};
}

// ---------------------------------------------------------------- canonical form

std::string canonical_profile_json(const PrinterProfile& p) {
    std::string out;
    out.reserve(2048);
    out += '{';
    append_json_key(out, "schema_version");
    append_u32(out, p.schema_version);
    out += ',';
    append_json_key(out, "id");
    append_json_string(out, p.id);
    out += ',';
    append_json_key(out, "source");
    out += '{';
    append_json_key(out, "type");
    append_name(out, profile_source_name(p.source));
    out += "},";
    append_json_key(out, "geometry");
    out += '{';
    append_json_key(out, "printable_width_dots");
    append_u32(out, p.geometry.printable_width_dots);
    out += ',';
    append_json_key(out, "dpi_x");
    append_u32(out, p.geometry.dpi_x);
    out += ',';
    append_json_key(out, "dpi_y");
    append_u32(out, p.geometry.dpi_y);
    out += "},";
    append_json_key(out, "cutter");
    if (p.cutter) {
        out += '{';
        append_json_key(out, "print_head_to_cutter_dots");
        append_u32(out, p.cutter->print_head_to_cutter_dots);
        out += '}';
    } else {
        out += "null";
    }
    out += ',';
    append_json_key(out, "motion");
    out += '{';
    append_json_key(out, "horizontal_units_per_inch");
    append_u32(out, p.motion.horizontal_units_per_inch);
    out += ',';
    append_json_key(out, "vertical_units_per_inch");
    append_u32(out, p.motion.vertical_units_per_inch);
    out += "},";
    append_json_key(out, "column_bit_image");
    out += '{';
    append_json_key(out, "eight_dot_vertical_pitch_dots");
    append_u32(out, p.column_bit_image.eight_dot_vertical_pitch_dots);
    out += "},";
    append_json_key(out, "commands");
    out += '{';
    append_json_key(out, "esc_backslash_negative");
    append_name(out, apply_behavior_name(p.commands.esc_backslash_negative));
    out += ',';
    append_json_key(out, "esc_dollar_after_printable_data");
    append_name(out, apply_behavior_name(p.commands.esc_dollar_after_printable_data));
    out += ',';
    append_json_key(out, "esc_j");
    append_name(out, feed_behavior_name(p.commands.esc_j));
    out += ',';
    append_json_key(out, "gs_v_0_following_lf");
    append_name(out, feed_behavior_name(p.commands.gs_v_0_following_lf));
    out += ',';
    append_json_key(out, "gs_v_function_b_full");
    append_name(out, feed_behavior_name(p.commands.gs_v_function_b_full));
    out += ',';
    append_json_key(out, "gs_v_function_b_partial");
    append_name(out, feed_behavior_name(p.commands.gs_v_function_b_partial));
    out += "},";
    append_json_key(out, "defaults");
    out += '{';
    append_json_key(out, "line_spacing_dots");
    append_u32(out, p.defaults.line_spacing_dots);
    out += ',';
    append_json_key(out, "code_page");
    append_u32(out, p.defaults.code_page);
    out += ',';
    append_json_key(out, "international_character_set");
    append_u32(out, p.defaults.international_character_set);
    out += ',';
    append_json_key(out, "carriage_return");
    append_name(out, carriage_return_behavior_name(p.defaults.carriage_return));
    out += "},";
    append_json_key(out, "fonts");
    out += '{';
    append_json_key(out, "a");
    append_font(out, p.fonts.a);
    out += ',';
    append_json_key(out, "b");
    append_font(out, p.fonts.b);
    out += "},";
    append_json_key(out, "features");
    out += '{';
    append_json_key(out, "barcodes");
    out += '{';
    append_json_key(out, "function_a");
    append_barcode_set(out, p.features.barcodes.function_a);
    out += ',';
    append_json_key(out, "function_b");
    append_barcode_set(out, p.features.barcodes.function_b);
    out += "},";
    const std::pair<std::string_view, bool> flags[] = {
        {"bitImageColumn", p.features.bit_image_column}, {"bitImageRaster", p.features.bit_image_raster},
        {"graphics", p.features.graphics},               {"paperFullCut", p.features.paper_full_cut},
        {"paperPartCut", p.features.paper_part_cut},     {"pulseStandard", p.features.pulse_standard},
        {"qrCode", p.features.qr_code},
    };
    bool first = true;
    for (const auto& [name, value] : flags) {
        if (!first) out += ',';
        first = false;
        append_json_key(out, name);
        out += value ? "true" : "false";
    }
    out += "},";
    append_json_key(out, "code_pages");
    out += '{';
    first = true;
    for (const auto& [number, name] : p.code_pages) {
        if (!first) out += ',';
        first = false;
        out += '"';
        append_u32(out, number);
        out += "\":";
        append_json_string(out, name);
    }
    out += "},";
    append_json_key(out, "vendor");
    append_json_string(out, p.vendor);
    out += ',';
    append_json_key(out, "model");
    append_json_string(out, p.model);
    out += ',';
    append_json_key(out, "paper_width_tenths_mm");
    append_u32(out, p.paper_width_tenths_mm);
    out += '}';
    return out;
}

Result<std::string, std::string> canonical_profile_hash(const PrinterProfile& profile) {
    return platform::sha256_hex(canonical_profile_json(profile));
}

// ---------------------------------------------------------------- verification

Result<void, ProfileCatalogError> check_profile_rules(const PrinterProfile& profile) {
    if (profile.schema_version != 1) return Unexpected(ProfileCatalogError::unsupported_schema(profile.schema_version));
    if (auto rules = check_rules(profile); !rules) {
        return Unexpected(ProfileCatalogError::invalid_profile(std::move(rules).error()));
    }
    return {};
}

Result<void, ProfileCatalogError> validate_profile(const PrinterProfile& profile) {
    KESTROVE_TRY(check_profile_rules(profile));
    auto hash = canonical_profile_hash(profile);
    if (!hash) return Unexpected(ProfileCatalogError::normalize(std::move(hash).error()));
    if (*hash != profile.canonical_profile_sha256) {
        return Unexpected(ProfileCatalogError::hash_mismatch(profile.canonical_profile_sha256, std::move(*hash)));
    }
    return {};
}

Result<ProfilePack, ProfileCatalogError> parse_and_verify_profile_pack(std::string_view text) {
    auto read = read_profile_pack(text);
    if (!read) return Unexpected(ProfileCatalogError::invalid_json(std::move(read).error()));
    ProfilePack pack = std::move(*read);
    if (pack.schema_version != 1) return Unexpected(ProfileCatalogError::unsupported_schema(pack.schema_version));
    for (const auto& [key, profile] : pack.profiles) {
        if (key != profile.id) return Unexpected(ProfileCatalogError::key_mismatch(key, profile.id));
        KESTROVE_TRY(validate_profile(profile));
    }
    return pack;
}

}  // namespace kestrove
