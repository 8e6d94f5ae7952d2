/*
 * Turns the TOML text of a case manifest into a CaseManifest, or into one error text. The whole
 * text is parsed and its keys are checked first; only then does a typed reader take each value
 * from its node, adding the position to any complaint. Parser errors pass through unchanged,
 * except one about a repeated key, which is reworded in terms of fields.
 */
#include "app/input/case_manifest.h"
#include "app/core/text_forms.h"

#include <limits>

#include <fmt/format.h>

#include "app/config/toml_reader.h"
#include "app/core/errors.h"

namespace kestrove {

namespace {

// These names must agree with is_field and with the key lists in parse_case_manifest.
constexpr std::string_view kExpectedFields = "one of `schema_version`, `name`, `profile`";

bool is_field(std::string_view key) { return key == "schema_version" || key == "name" || key == "profile"; }

// toml++ refuses a repeated key while parsing; the manifest's reader names it as a field.
std::optional<std::string> repeated_key_text(std::string_view parse_error) {
    constexpr std::string_view kPrefix = "Error while parsing key-value pair: cannot redefine existing ";
    if (parse_error.rfind(kPrefix, 0) != 0) return std::nullopt;
    const std::size_t open = parse_error.find('\'', kPrefix.size());
    // When no opening quote is found, npos is carried over into close, so the test below covers
    // both quotes.
    const std::size_t close = open == std::string_view::npos ? open : parse_error.find('\'', open + 1);
    // The last match is taken, since a quoted key could hold the same words.
    const std::size_t at = parse_error.rfind(" at line ");
    if (close == std::string_view::npos || at == std::string_view::npos || at < close) return std::nullopt;
    const std::string_view key = parse_error.substr(open + 1, close - open - 1);
    const std::string_view position = parse_error.substr(at);
    if (is_field(key)) return fmt::format("duplicate field `{}`{}", key, position);
    return fmt::format("unknown field `{}`, expected {}{}", key, kExpectedFields, position);
}

// What a value is, as the type errors name it.
std::string unexpected_value(const toml::node& node) {
    switch (node.type()) {
    // Each case has settled the node's type, so the optional dereferenced here holds a value.
    case toml::node_type::string: return fmt::format("string {}", quoted_form(*node.value<std::string>()));
    case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<std::int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", *node.value<double>());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    default: return "value";
    }
}

Result<std::uint32_t, std::string> read_u32(const toml::node& node) {
    if (const auto* integer = node.as_integer()) {
        const std::int64_t v = integer->get();
        // Checked while still 64 bits wide, because the cast would wrap: 4294967296 would become
        // 0.
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
            return Unexpected(toml_error_at(node, fmt::format("invalid value: integer `{}`, expected u32", v)));
        return static_cast<std::uint32_t>(v);
    }
    return Unexpected(toml_error_at(node, fmt::format("invalid type: {}, expected u32", unexpected_value(node))));
}

Result<std::string, std::string> read_string(const toml::node& node) {
    if (const auto* text = node.as_string()) return text->get();
    return Unexpected(toml_error_at(node, fmt::format("invalid type: {}, expected a string", unexpected_value(node))));
}

}  // namespace

Result<CaseManifest, std::string> parse_case_manifest(std::string_view text) {
    auto record = read_toml_record(text, {"schema_version", "name", "profile"}, {"schema_version", "name", "profile"},
                                   UnknownFields::refuse);
    if (!record) {
        if (auto repeated = repeated_key_text(record.error())) return Unexpected(std::move(*repeated));
        return Unexpected(std::move(record).error());
    }
    const toml::table& table = *record;
    CaseManifest manifest;
    // table.get gives null for an absent key, so these dereferences rely on the key lists above; a
    // field made optional would need its own test.
    manifest.schema_version = KESTROVE_TRY(read_u32(*table.get("schema_version")));
    manifest.name = KESTROVE_TRY(read_string(*table.get("name")));
    manifest.profile = KESTROVE_TRY(read_string(*table.get("profile")));
    return manifest;
}

}  // namespace kestrove
