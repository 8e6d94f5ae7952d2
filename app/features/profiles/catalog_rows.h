#pragma once
// The built-in catalog as constant tables: the build reads and verifies the embedded pack
// (tools/catalog/profile_tables.cpp) and writes these rows, so a process makes its profiles from
// them without parsing the pack text or hashing 32 canonical forms.
#include "render/profile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrove::profile_rows {

struct CodePageRow {
    std::uint8_t number;
    std::string_view name;
};

// One profile; a barcode set as bits by BarcodeSystem value, its code pages as a run of the
// code page table.
struct ProfileRow {
    std::uint32_t schema_version;
    std::string_view id;
    ProfileSource source;
    Geometry geometry;
    std::optional<CutterGeometry> cutter;
    MotionUnits motion;
    ColumnBitImage column_bit_image;
    CommandBehavior commands;
    PrinterDefaults defaults;
    Fonts fonts;
    std::uint16_t function_a;
    std::uint16_t function_b;
    bool bit_image_column;
    bool bit_image_raster;
    bool graphics;
    bool paper_full_cut;
    bool paper_part_cut;
    bool pulse_standard;
    bool qr_code;
    std::size_t first_code_page;
    std::size_t code_page_count;
    std::string_view vendor;
    std::string_view model;
    std::uint32_t paper_width_tenths_mm;
    std::string_view canonical_profile_sha256;
};

}  // namespace kestrove::profile_rows
