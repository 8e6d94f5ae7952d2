#include "render/barcode/barcode_systems.h"

#include "render/barcode/code128.h"
#include "render/barcode/code93.h"
#include "render/barcode/ean_upc.h"
#include "render/barcode/two_width.h"
#include "render/databar/databar.h"
#include "render/databar/expanded.h"

namespace kestrove::render {
namespace {

struct SystemTexts {
    std::string_view name;
    std::array<std::string_view, 3> reasons;
};

constexpr std::string_view kNever = "-";

constexpr std::array<SystemTexts, kBarcodeSystemCount> kSystems = {{
    {"UPC-A", {"expected 11 or 12 digits", "expected decimal digits only", kNever}},
    {"UPC-E",
     {"expected 6, 7, 8, 11, or 12 digits", "expected decimal digits only",
      "expected number system 0 and a compressible UPC-A value"}},
    {"EAN-13", {"expected 12 or 13 digits", "expected decimal digits only", kNever}},
    {"EAN-8", {"expected 7 or 8 digits", "expected decimal digits only", kNever}},
    {"Code 39",
     {"expected at least one character", "contains an unsupported character",
      "the stop character may appear only at the end"}},
    {"ITF", {"expected an even number of at least two digits", "expected decimal digits only", kNever}},
    {"Codabar",
     {"expected start and stop characters", "contains an unsupported character",
      "expected A through D start and stop characters"}},
    {"Code 93", {"expected at least one character", "expected bytes 00h through 7Fh", kNever}},
    {"Code 128",
     {"expected an explicit {A, {B, or {C start sequence", "character is not valid in the selected code set",
      "invalid Code 128 code-set data"}},
    {"GS1-128", {"expected 2 through 255 bytes", "expected bytes 00h through 7Fh", "invalid GS1-128 data structure"}},
    {"GS1 DataBar Omnidirectional",
     {"expected exactly 13 digits", "expected decimal digits only",
      "could not encode the GS1 DataBar Omnidirectional value"}},
    {"GS1 DataBar Truncated",
     {"expected exactly 13 digits", "expected decimal digits only",
      "could not encode the GS1 DataBar Truncated value"}},
    {"GS1 DataBar Limited",
     {"expected exactly 13 digits", "expected decimal digits only",
      "expected a value between 0000000000000 and 1999999999999"}},
    {"GS1 DataBar Expanded",
     {"expected at least two bytes", "contains a character outside the GS1 encodable set",
      "invalid GS1 DataBar Expanded data structure"}},
    {"Code 128 auto",
     {"expected at least one byte", "could not encode byte in Code 128", "could not plan automatic Code 128 data"}},
}};

}  // namespace

std::string_view barcode_display_name(BarcodeSystem system) { return kSystems[static_cast<std::size_t>(system)].name; }

std::string_view barcode_reason_text(BarcodeSystem system, BarcodeReason reason) {
    return kSystems[static_cast<std::size_t>(system)].reasons[reason < 3 ? reason : 2];
}

EncodeResult encode_barcode(BarcodeSystem system, std::span<const std::uint8_t> data) {
    switch (system) {
        case BarcodeSystem::UpcA: return encode_upc_a(data);
        case BarcodeSystem::UpcE: return encode_upc_e(data);
        case BarcodeSystem::Ean13: return encode_ean13(data);
        case BarcodeSystem::Ean8: return encode_ean8(data);
        case BarcodeSystem::Code39: return encode_code39(data);
        case BarcodeSystem::Itf: return encode_itf(data);
        case BarcodeSystem::Codabar: return encode_codabar(data);
        case BarcodeSystem::Code93: return encode_code93(data);
        case BarcodeSystem::Code128: return encode_code128(data);
        case BarcodeSystem::Gs1_128: return encode_gs1_128(data);
        case BarcodeSystem::Gs1DataBarOmnidirectional:
            return encode_gs1_databar(data, 33, encode_databar_omnidirectional_modules);
        case BarcodeSystem::Gs1DataBarTruncated:
            return encode_gs1_databar(data, 13, encode_databar_omnidirectional_modules);
        case BarcodeSystem::Gs1DataBarLimited: return encode_gs1_databar(data, 10, encode_databar_limited_modules);
        case BarcodeSystem::Gs1DataBarExpanded: return encode_gs1_databar_expanded(data);
        case BarcodeSystem::Code128Auto: return encode_code128_auto(data);
    }
    return barcode_reason(0);
}

}  // namespace kestrove::render
