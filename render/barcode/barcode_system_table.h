#pragma once
// The GS k barcode systems, one row each: every fact of a system that the profile, the renderer
// and the job view read (its id in profiles, its value name in the catalog's messages, its name
// in errors and descriptions, its reason texts). Plain values, read by render/profile.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrove {

// Barcode systems in GS k order: form A selector m = index (first seven only),
// form B selector m = 65 + index.
enum class BarcodeSystem : std::uint8_t {
    UpcA,
    UpcE,
    Ean13,
    Ean8,
    Code39,
    Itf,
    Codabar,
    Code93,
    Code128,
    Gs1_128,
    Gs1DataBarOmnidirectional,
    Gs1DataBarTruncated,
    Gs1DataBarLimited,
    Gs1DataBarExpanded,
    Code128Auto,
};

struct BarcodeSystemRow {
    BarcodeSystem system;
    std::string_view id;          // in profiles and their JSON: "upc_a"
    std::string_view value_name;  // the value as the catalog's messages write it: "UpcA"
    // What CommandUnsupportedByProfile names: "GS k " and the system's name.
    std::string_view command;
    // InvalidBarcodeData's reason by index 0, 1, 2; "-" for one the encoder never gives.
    std::array<std::string_view, 3> reasons;

    // The name InvalidBarcodeData carries and the job view shows: "UPC-A".
    constexpr std::string_view name() const { return command.substr(5); }
};

namespace barcode_table_detail {
inline constexpr std::string_view kNever = "-";
}  // namespace barcode_table_detail

inline constexpr auto kBarcodeSystemRows = [] {
    using enum BarcodeSystem;
    using barcode_table_detail::kNever;
    return std::to_array<BarcodeSystemRow>({
        {UpcA, "upc_a", "UpcA", "GS k UPC-A", {"expected 11 or 12 digits", "expected decimal digits only", kNever}},
        {UpcE, "upc_e", "UpcE", "GS k UPC-E",
         {"expected 6, 7, 8, 11, or 12 digits", "expected decimal digits only",
          "expected number system 0 and a compressible UPC-A value"}},
        {Ean13, "ean_13", "Ean13", "GS k EAN-13", {"expected 12 or 13 digits", "expected decimal digits only", kNever}},
        {Ean8, "ean_8", "Ean8", "GS k EAN-8", {"expected 7 or 8 digits", "expected decimal digits only", kNever}},
        {Code39, "code_39", "Code39", "GS k Code 39",
         {"expected at least one character", "contains an unsupported character",
          "the stop character may appear only at the end"}},
        {Itf, "itf", "Itf", "GS k ITF",
         {"expected an even number of at least two digits", "expected decimal digits only", kNever}},
        {Codabar, "codabar", "Codabar", "GS k Codabar",
         {"expected start and stop characters", "contains an unsupported character",
          "expected A through D start and stop characters"}},
        {Code93, "code_93", "Code93", "GS k Code 93",
         {"expected at least one character", "expected bytes 00h through 7Fh", kNever}},
        {Code128, "code_128", "Code128", "GS k Code 128",
         {"expected an explicit {A, {B, or {C start sequence", "character is not valid in the selected code set",
          "invalid Code 128 code-set data"}},
        {Gs1_128, "gs1_128", "Gs1_128", "GS k GS1-128",
         {"expected 2 through 255 bytes", "expected bytes 00h through 7Fh", "invalid GS1-128 data structure"}},
        {Gs1DataBarOmnidirectional, "gs1_databar_omnidirectional", "Gs1DataBarOmnidirectional",
         "GS k GS1 DataBar Omnidirectional",
         {"expected exactly 13 digits", "expected decimal digits only",
          "could not encode the GS1 DataBar Omnidirectional value"}},
        {Gs1DataBarTruncated, "gs1_databar_truncated", "Gs1DataBarTruncated", "GS k GS1 DataBar Truncated",
         {"expected exactly 13 digits", "expected decimal digits only",
          "could not encode the GS1 DataBar Truncated value"}},
        {Gs1DataBarLimited, "gs1_databar_limited", "Gs1DataBarLimited", "GS k GS1 DataBar Limited",
         {"expected exactly 13 digits", "expected decimal digits only",
          "expected a value between 0000000000000 and 1999999999999"}},
        {Gs1DataBarExpanded, "gs1_databar_expanded", "Gs1DataBarExpanded", "GS k GS1 DataBar Expanded",
         {"expected at least two bytes", "contains a character outside the GS1 encodable set",
          "invalid GS1 DataBar Expanded data structure"}},
        {Code128Auto, "code_128_auto", "Code128Auto", "GS k Code 128 auto",
         {"expected at least one byte", "could not encode byte in Code 128",
          "could not plan automatic Code 128 data"}},
    });
}();

inline constexpr std::size_t kBarcodeSystemCount = kBarcodeSystemRows.size();
// Systems with a form A selector (GS k m 0..6).
inline constexpr std::size_t kFormABarcodeSystemCount = 7;

namespace barcode_table_detail {
constexpr bool rows_are_sound() {
    for (std::size_t i = 0; i < kBarcodeSystemRows.size(); ++i) {
        const BarcodeSystemRow& row = kBarcodeSystemRows[i];
        if (static_cast<std::size_t>(row.system) != i || !row.command.starts_with("GS k ") || row.name().empty() ||
            row.id.empty() || row.value_name.empty())
            return false;
    }
    return kBarcodeSystemRows.back().system == BarcodeSystem::Code128Auto;
}
static_assert(rows_are_sound(), "barcode system rows out of order or without their names");
}  // namespace barcode_table_detail

constexpr const BarcodeSystemRow& barcode_system_row(BarcodeSystem system) {
    return kBarcodeSystemRows[static_cast<std::size_t>(system)];
}

// The profiles' ids of the systems, by index ("upc_a", ...), for readers that look a name up.
inline constexpr auto kBarcodeSystemNames = [] {
    std::array<std::string_view, kBarcodeSystemCount> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kBarcodeSystemRows[i].id;
    return ids;
}();

constexpr std::string_view barcode_system_name(BarcodeSystem system) { return barcode_system_row(system).id; }

// The name InvalidBarcodeData and CommandUnsupportedByProfile carry and the job view shows ("UPC-A").
constexpr std::string_view barcode_display_name(BarcodeSystem system) { return barcode_system_row(system).name(); }

}  // namespace kestrove
